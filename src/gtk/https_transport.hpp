#pragma once
// The updater's HTTPS transport over libsoup: the system's certificate store (or, in test builds,
// one CA file), the proxy named by https_proxy / all_proxy (with no_proxy), no content decoding
// (the bytes received are the bytes announced), only https:// addresses, redirects included, and
// an end to a request that brings too little for too long.

#include <memory>
#include <string>

#include "host/api/updater.hpp"

namespace norvel::host {

// `ca_file`: an absolute path to trust instead of the system store; empty for the system store.
// `slow`: the least a request must bring in a while (tests make the while short).
std::unique_ptr<UpdateTransport> make_https_transport(std::string ca_file, SlowTransfer slow = SLOW_TRANSFER);

}  // namespace norvel::host
