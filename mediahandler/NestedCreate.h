#pragma once

#include <functional>
#include <string>

class SMVolSnapInfo;

// A create the library runs of its own inside another request (the recovery
// snapshot at unmap, the persistent test clone's mount). Like the client's
// step loop, it asks the multi-host arbiter once for the create's group
// (0x1000) first, so the handler's own create step runs the snapshot once.
// Runs a_create on "run here" (3, 5); "done" and "return" (1, 4) leave
// nothing to do and answer true. An arbiter error (0) and a forward (2, which
// no nested create can take) answer false with a_code and a_text.
bool runNestedCreate(SMVolSnapInfo& a_job, const std::function<bool()>& a_create, int& a_code,
                     std::string& a_text);
