/*
 * The floor of kelvoractl's 24-port PoE run: its 341 pauses of 50 us after
 * the GPIO writes, and nothing else.  With --min-slack the process first
 * takes the smallest timer slack, as kelvoractl does.
 */
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

enum { kWrites = 341, kPauseUs = 50 };

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--min-slack") == 0)
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (int i = 0; i < kWrites; ++i)
        usleep(kPauseUs);
    return 0;
}
