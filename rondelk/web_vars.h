// The output routines of the pages' dynamic variables (web_vars.cpp),
// which HTTPPrint calls by number. Each writes into the connection's
// socket; one that needs more than the 16 bytes of transmit space the
// server guarantees asks to be called again until it has them.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/services/http.h"

// An address as four decimal numbers joined by '.', first byte first.
void HTTPPrintIP(HTTP_CONN_HANDLE connHandle, IPV4_ADDR ip);

void HTTPPrint_(HTTP_CONN_HANDLE connHandle);  // the variable with the empty name: "~"
void HTTPPrint_hellomsg(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_cookiename(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_builddate(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_version(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_led(HTTP_CONN_HANDLE connHandle, std::uint16_t num);
void HTTPPrint_ledSelected(HTTP_CONN_HANDLE connHandle, std::uint16_t num, std::uint16_t state);
void HTTPPrint_btn(HTTP_CONN_HANDLE connHandle, std::uint16_t num);
void HTTPPrint_pot(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_uploadedmd5(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_snmp_en(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_status_ok(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_smtps_en(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_ddns_status(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_ddns_status_msg(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_status_fail(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_mac(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_hostname(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_dhcpchecked(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_ip(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_gw(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_subnet(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_dns1(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_config_dns2(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_rebootaddr(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_reboot(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_lcdtext(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_read_comm(HTTP_CONN_HANDLE connHandle, std::uint16_t num);
void HTTPPrint_write_comm(HTTP_CONN_HANDLE connHandle, std::uint16_t num);
void HTTPPrint_ddns_service(HTTP_CONN_HANDLE connHandle, std::uint16_t i);
void HTTPPrint_ddns_user(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_ddns_pass(HTTP_CONN_HANDLE connHandle);
void HTTPPrint_ddns_host(HTTP_CONN_HANDLE connHandle);
