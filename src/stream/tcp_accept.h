// Accepting connections on a listening TCP socket, shared by the camera's TCP servers: which
// errors of accept() concern only one connection or a passing shortage, and an accept that
// retries them.
#pragma once
#include <sys/socket.h>

// Errors of accept() that concern one connection or a passing shortage: the loop goes on.
bool accept_error_transient(int err);
// One accepted connection of a listening socket: a failed accept of one connection (aborted,
// interrupted, protocol or network errors) is retried at once, a shortage of descriptors
// after a pause of 100 ms doubling up to 1 s. The connection's descriptor, or -1 (errno kept,
// logged under `tag`) when the listening socket itself failed.
int accept_retry(int listen_sock, sockaddr_storage *peer, const char *tag);
