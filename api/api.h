// The RPC API server's control thread, and the check of its option texts
// that start-up makes before anything runs.
#pragma once

#include <string>

// Body of control thread slot 6; its argument is that slot's thr_info.
// Detaches itself; the thread ends when the server does.
void *api_thread(void *userdata);

// Whether "--api-groups" is valid; when not, problem holds the message
// that ends the program.
bool check_api_groups(std::string *problem);

// Start-up's check of the API's option texts, right after the options are
// read: a fault in "--api-groups" ends the program with status 1 before
// anything mines.
void api_check_options(void);
