// The module's message formats as views: one annotated fixture each, read
// (deconstruct), written (construct), parsed and emitted, and the short
// buffers Parse and Emit refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tcpip/wifi/wf_registers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

tcpip_wire::View V(const Bytes& b) { return tcpip_wire::View(b.data(), static_cast<std::uint32_t>(b.size())); }
tcpip_wire::MutView M(Bytes& b) { return tcpip_wire::MutView(b.data(), static_cast<std::uint32_t>(b.size())); }

// A set-parameter request: the WPA time-out 6000000, least significant
// byte first.
const Bytes kSetParam = {
    0x02, 0x0F,              // management request, set parameter
    0x00, 0x21,              // reserved, PARAM_WPA_TIMEOUT
    0x80, 0x8D, 0x5B, 0x00,  // the value
};

// The confirm of a get-parameter request for the system version.
const Bytes kGetParamConfirm = {
    0x02, 0x10, 0x01, 0x03,  // confirm, get parameter, WF_SUCCESS, MAC state 3
    0x1A, 0x02,              // PARAM_SYSTEM_VERSION, 2 bytes
    0x31, 0x02,              // ROM 0x31, patch 2
};

// A connection lost for good, on a deauthentication with reason 3.
const Bytes kLostIndication = {
    0x04, 0x07,  // indication, connection lost or re-established
    0x02, 0x83,  // permanently lost, deauthentication received (0x80) reason 3
};

// A received ARP frame as window 0 holds it.
const Bytes kRxPacket = {
    0x03, 0x01,                                      // received data, subtype
    0, 0, 0, 0, 0, 0, 0, 0,                          // not used
    0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00,              // SNAP header
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,              // destination
    0x52, 0x54, 0x00, 0x12, 0x34, 0x56,              // source
    0x08, 0x06,                                      // EtherType
    0x00, 0x01,                                      // payload (two bytes of it)
};

// A frame to send as window 1 holds it.
const Bytes kTxPacket = {
    0x01, 0x01, 0x01, 0x00,              // the data request preamble
    0x52, 0x54, 0x00, 0x12, 0x34, 0x56,  // destination
    0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00,  // SNAP header
    0x08, 0x00,                          // EtherType
    0x45, 0x00,                          // payload
};

TEST(WfRequestWire, Deconstruct) {
  const wf_request_wire::Request r(V(kSetParam));
  ASSERT_TRUE(r.Complete());
  EXPECT_EQ(r.Type(), WF_MGMT_REQUEST_TYPE);
  EXPECT_EQ(r.Subtype(), WF_SET_PARAM_SUBTYPE);
  EXPECT_EQ(r.Param(), PARAM_WPA_TIMEOUT);
  EXPECT_EQ(r.ParamValue().Length(), 4u);
  EXPECT_EQ(r.ParamValue().U32(0), 0x808D5B00u);
}

TEST(WfRequestWire, Construct) {
  Bytes b(wf_request_wire::kParamHeaderSize, 0xEE);
  const wf_request_wire::RequestMut r(M(b));
  r.SetType(WF_MGMT_REQUEST_TYPE);
  r.SetSubtype(WF_SET_PARAM_SUBTYPE);
  r.SetParam(PARAM_WPA_TIMEOUT);
  EXPECT_EQ(b, Bytes(kSetParam.begin(), kSetParam.begin() + 4));
}

TEST(WfRequestWire, ParseAndEmit) {
  wf_request_wire::Fields f{};
  ASSERT_TRUE(wf_request_wire::Parse(V(kSetParam), &f));
  EXPECT_EQ(f.type, WF_MGMT_REQUEST_TYPE);
  EXPECT_EQ(f.subtype, WF_SET_PARAM_SUBTYPE);
  Bytes out(wf_request_wire::kHeaderSize);
  ASSERT_TRUE(wf_request_wire::Emit(f, M(out)));
  EXPECT_EQ(out, Bytes(kSetParam.begin(), kSetParam.begin() + 2));
  EXPECT_FALSE(wf_request_wire::Parse(V(Bytes{0x02}), &f));
  Bytes one(1);
  EXPECT_FALSE(wf_request_wire::Emit(f, M(one)));
}

TEST(WfConfirmWire, Deconstruct) {
  const wf_confirm_wire::Header h(V(kGetParamConfirm));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.Type(), WF_MGMT_CONFIRM_TYPE);
  EXPECT_EQ(h.Subtype(), WF_GET_PARAM_SUBTYPE);
  EXPECT_EQ(h.Result(), WF_SUCCESS);
  EXPECT_EQ(h.MacState(), 3);
  const tcpip_wire::View v = V(kGetParamConfirm);
  EXPECT_EQ(v.U8(wf_confirm_wire::kParam), PARAM_SYSTEM_VERSION);
  EXPECT_EQ(v.U8(wf_confirm_wire::kParamLength), 2);
  EXPECT_EQ(v.U16(wf_confirm_wire::kParamValue), 0x3102);
}

TEST(WfConfirmWire, ConstructParseAndEmit) {
  Bytes b(wf_confirm_wire::kHeaderSize, 0xEE);
  const wf_confirm_wire::HeaderMut h(M(b));
  h.SetType(WF_MGMT_CONFIRM_TYPE);
  h.SetSubtype(WF_GET_PARAM_SUBTYPE);
  h.SetResult(WF_SUCCESS);
  h.SetMacState(3);
  EXPECT_EQ(b, Bytes(kGetParamConfirm.begin(), kGetParamConfirm.begin() + 4));
  wf_confirm_wire::Fields f{};
  ASSERT_TRUE(wf_confirm_wire::Parse(V(kGetParamConfirm), &f));
  EXPECT_EQ(f.result, WF_SUCCESS);
  Bytes out(wf_confirm_wire::kHeaderSize);
  ASSERT_TRUE(wf_confirm_wire::Emit(f, M(out)));
  EXPECT_EQ(out, b);
  EXPECT_FALSE(wf_confirm_wire::Parse(V(Bytes{0x02, 0x10, 0x01}), &f));
  Bytes three(3);
  EXPECT_FALSE(wf_confirm_wire::Emit(f, M(three)));
}

TEST(WfIndicateWire, DeconstructConstructParseAndEmit) {
  const wf_indicate_wire::Header h(V(kLostIndication));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.Type(), WF_MGMT_INDICATE_TYPE);
  EXPECT_EQ(h.Subtype(), WF_EVENT_CONNECTION_LOST_SUBTYPE);
  EXPECT_EQ(V(kLostIndication).U8(wf_indicate_wire::kData), WF_CONNECTION_PERMANENTLY_LOST);
  Bytes b(wf_indicate_wire::kHeaderSize, 0xEE);
  const wf_indicate_wire::HeaderMut m(M(b));
  m.SetType(WF_MGMT_INDICATE_TYPE);
  m.SetSubtype(WF_EVENT_CONNECTION_LOST_SUBTYPE);
  EXPECT_EQ(b, Bytes(kLostIndication.begin(), kLostIndication.begin() + 2));
  wf_indicate_wire::Fields f{};
  ASSERT_TRUE(wf_indicate_wire::Parse(V(kLostIndication), &f));
  Bytes out(wf_indicate_wire::kHeaderSize);
  ASSERT_TRUE(wf_indicate_wire::Emit(f, M(out)));
  EXPECT_EQ(out, b);
  EXPECT_FALSE(wf_indicate_wire::Parse(V(Bytes{0x04}), &f));
}

TEST(WfRxWire, DeconstructAndConstruct) {
  const wf_rx_wire::Packet p(V(kRxPacket));
  ASSERT_TRUE(p.Complete());
  EXPECT_EQ(p.Type(), WF_DATA_RX_INDICATE_TYPE);
  EXPECT_EQ(p.Subtype(), wf_rx_wire::kDataSubtype);
  EXPECT_TRUE(std::equal(p.Snap().Data(), p.Snap().Data() + WF_SNAP_SIZE, WF_SNAP_HEADER));
  EXPECT_EQ(p.Dest().U16(0), 0xFFFF);
  EXPECT_EQ(p.Source().U8(5), 0x56);
  EXPECT_EQ(p.EtherType(), 0x0806);
  EXPECT_EQ(p.Payload().Length(), 2u);
  Bytes b(wf_rx_wire::kPayload, 0);
  const wf_rx_wire::PacketMut m(M(b));
  m.SetType(WF_DATA_RX_INDICATE_TYPE);
  m.SetSubtype(wf_rx_wire::kDataSubtype);
  m.SetSnap();
  m.SetDest(kRxPacket.data() + wf_rx_wire::kDest);
  m.SetSource(kRxPacket.data() + wf_rx_wire::kSource);
  m.SetEtherType(0x0806);
  EXPECT_EQ(b, Bytes(kRxPacket.begin(), kRxPacket.begin() + wf_rx_wire::kPayload));
  EXPECT_FALSE(wf_rx_wire::Packet(V(kRxPacket).Prefix(wf_rx_wire::kPayload - 1)).Complete());
}

TEST(WfTxWire, Deconstruct) {
  const wf_tx_wire::Packet p(V(kTxPacket));
  ASSERT_TRUE(p.Complete());
  EXPECT_EQ(p.Type(), WF_DATA_REQUEST_TYPE);
  EXPECT_TRUE(std::equal(kTxPacket.begin(), kTxPacket.begin() + 4, WF_TX_DATA_PREAMBLE));
  EXPECT_EQ(p.Dest().U8(0), 0x52);
  EXPECT_TRUE(std::equal(p.Snap().Data(), p.Snap().Data() + WF_SNAP_SIZE, WF_SNAP_HEADER));
  EXPECT_EQ(p.EtherType(), 0x0800);
  EXPECT_EQ(p.Payload().U8(0), 0x45);
  EXPECT_FALSE(wf_tx_wire::Packet(V(kTxPacket).Prefix(wf_tx_wire::kPayload - 1)).Complete());
}

}  // namespace
