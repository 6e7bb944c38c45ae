#include <tap/tap.h>

#include <string.h>

int main(void) {
    plan(5);
    ok(1 + 1 == 2, "addition");
    ok(strcmp("tap", "tap") == 0, "strings compare equal to %s", "tap");
    skip(1, "no network here");
    todo_start("rounding is not done yet");
    ok(0.1 + 0.2 == 0.3, "floating sum");
    todo_end();
    diag("%d of %d checks done", 4, 5);
    ok(1, NULL);
    return exit_status();
}
