// Test tool: binds a TCP port, says whether it runs in a private network namespace, and
// answers one connection with "hello". Used to check the integration-test namespaces.
#include "krv_path.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 1) != 0) {
        perror("bind");
        return 1;
    }
    printf("listening private_netns=%d\n", krv_in_private_netns() ? 1 : 0);
    fflush(stdout);
    int c = accept(fd, nullptr, nullptr);
    if (c < 0)
        return 1;
    ssize_t w = write(c, "hello", 5);
    close(c);
    close(fd);
    return w == 5 ? 0 : 1;
}
