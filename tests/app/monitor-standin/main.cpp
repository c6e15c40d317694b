// Stands in for the monitor: runs until it is told to end.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
