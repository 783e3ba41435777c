// Test connections to the RTSP workers: a real TCP connection over the loopback whose server
// end is handed to rtsp_worker_create with a chosen peer address, as the accept loop would.
#pragma once
#include <string>

struct rtsp_test_conn {
    int client = -1;  // the test's end
    int server = -1;  // the worker's end
    int accepted = 0; // rtsp_worker_create's result
};

// Connects and hands the server end to a worker as coming from peer_ip; a refused server end
// is closed, as the accept loop does.
rtsp_test_conn rtsp_test_connect(const char *peer_ip);
// The same, with text sent by the client before the server end is handed over.
rtsp_test_conn rtsp_test_connect_with(const char *peer_ip, const std::string &first);
// Sends text and reads one reply (headers and a Content-Length body) with a deadline; "" on
// end of stream or time-out.
std::string rtsp_test_request(int fd, const std::string &text, int timeout_ms = 2000);
// 1 when the peer closed (a read gives end of stream) within the deadline.
bool rtsp_test_wait_closed(int fd, int timeout_ms = 2000);
// Waits until every slot is free.
bool rtsp_test_wait_all_free(int timeout_ms = 3000);
// The value of a header line of a reply, "" without it.
std::string rtsp_test_header(const std::string &reply, const std::string &name);
