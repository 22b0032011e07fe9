// The RPC API server's control thread.
#pragma once

// Body of control thread slot 6; its argument is that slot's thr_info.
// Detaches itself; the thread ends when the server does.
void *api_thread(void *userdata);
