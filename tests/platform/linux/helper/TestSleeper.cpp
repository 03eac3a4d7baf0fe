// A program that waits until it is ended, for the running-process tests.
// With --ignore-term it ignores the polite terminate request. It prints
// "ready" once its signal handling is in place.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0)
        std::signal(SIGTERM, SIG_IGN);
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
