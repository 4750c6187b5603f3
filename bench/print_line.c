/* Prints one line and exits: what starting any process costs. */
#include <stdio.h>

int main(void) {
    puts("Your HostID is: 000000000000");
    return 3;
}
