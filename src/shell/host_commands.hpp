#pragma once
// Commands that give the pages services of the desktop host rather than of a vault: files set
// aside for the next window, saving exported bytes, printing the page.

#include "host/api/call.hpp"

namespace norvel::shell {

host::Answer open_in_new_window(host::Call& call);
host::Answer take_opened_file(host::Call& call);
host::Answer take_opened_url(host::Call& call);
host::Answer save_file(host::Call& call);
host::Answer print_note(host::Call& call);
host::Answer set_default_md_handler(host::Call& call);

}  // namespace norvel::shell
