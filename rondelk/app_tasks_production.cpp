// The production version of the application tasks (the Ethernet image and
// the Wi-Fi image): the services by their host names from the settings (a
// dotted address is taken as it is), the send step writing the Host line,
// and nothing on the console after the start banner.
#include "rondelk/app_tasks.h"
#include "rondelk/app_tasks_private.h"

char rondelk_cloudHost[sizeof(HTTP_TRANSACTION_DYNAMIC::host)];
char rondelk_weatherHost[sizeof(HTTP_TRANSACTION_DYNAMIC::host)];
char rondelk_cloudUser[RONDELK_ACCOUNT_FIELD];
char rondelk_cloudPassword[RONDELK_ACCOUNT_FIELD];
char rondelk_cloudPath[sizeof(HTTP_TRANSACTION_DYNAMIC::path)];

namespace {

constexpr HTTP_TRANSACTION_STATIC HTTP_TRANSACTION_LIST[HTTP_TRANSACTION_COUNT] = {
    {"14", "GET", "http", rondelk_cloudHost, "80", rondelk_cloudPath, "HTTP/1.1", rondelk_cloudUser,
     rondelk_cloudPassword, {"User-Agent: QuintrelHTTPClient/0.1", "Connection: close", ""}, 0, 0},
    {"15", "PUT", "http", rondelk_cloudHost, "80", rondelk_cloudPath, "HTTP/1.1", rondelk_cloudUser,
     rondelk_cloudPassword,
     {"User-Agent: QuintrelHTTPClient/0.1", "Content-Type: text/xml", "Connection: close", ""}, 1, 0},
    {"20", "GET", "http", rondelk_weatherHost, "80", "/forecastrss?w=4118&u=c", "HTTP/1.1", "", "",
     {"User-Agent: QuintrelHTTPClient/0.1", "Accept: text/xml", "Connection: close", ""}, 0, 30},
};

}  // namespace

// The host text fills the host field of the working copy.
const std::size_t RONDELK_HOST_NAME_MAX = sizeof(HTTP_TRANSACTION_DYNAMIC::host) - 1;

constinit const RONDELK_VERSION rondelk_version = {
    HTTP_TRANSACTION_LIST, true, nullptr, nullptr, nullptr, nullptr,
};
