/*
 * Defines the three slots; constinit makes them ready before any dynamic initialization runs.
 */
#include "shell/process_slots.hpp"

namespace norvel::shell {

constinit Slot OPENED_FILE;
constinit Slot OPENED_URL;
constinit Slot PENDING_CAPTURE_NOTE;

}  // namespace norvel::shell
