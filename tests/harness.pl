#!/usr/bin/env perl
# SPDX-License-Identifier: MIT
# Reads the library's output the way harnesses do, through TAP::Parser (the
# parser behind prove), and checks the verdict it reaches for each run.
#
#   harness.pl CASES DEMO
use strict;
use warnings;
use TAP::Parser;

my ($cases, $demo) = @ARGV;
die "usage: harness.pl CASES DEMO\n" unless $demo;

# Each run: the command, then what the parser must conclude. Lists are test
# numbers; `bailout` is the bail-out's reason, `skip_all` the skip's.
my @runs = (
    [demo => [$demo], passed => [1], failed => [], bailout => 'Signal 6 thrown', good_plan => 0],
    [passing => [$cases, qw(p3 o1:a o1:b o1:c x)], passed => [1, 2, 3], failed => [], good_plan => 1],
    [failing => [$cases, qw(p3 o1:a o0:b o1:c x)], passed => [1, 3], failed => [2], good_plan => 1],
    [late_plan => [$cases, qw(o1 o1 x)], passed => [1, 2], failed => [], good_plan => 1],
    [short_of_plan => [$cases, qw(p3 o1 x)], passed => [1], failed => [], good_plan => 0],
    [todo => [$cases, 'p3', 't:not yet', 'o0:parse', 'o1:lucky', 'e', 'o1', 'x'],
        passed => [1, 2, 3], failed => [], todo => [1, 2], todo_passed => [2], good_plan => 1],
    [skips => [$cases, 'p3', 'o1', 's2:no network', 'x'],
        passed => [1, 2, 3], failed => [], skipped => [2, 3], good_plan => 1],
    [skip_all => [$cases, "a:no database\n"], skip_all => 'no database', passed => [], good_plan => 1],
    [bail_out => [$cases, 'p2', 'o1', 'b:no server'], passed => [1], bailout => 'no server'],
    [crash_in_a_line => [$cases, 'crash_in_slow_format'], bailout => 'Signal 11 thrown'],
    [crash_in_fast_format => [$cases, 'crash_in_fast_format'], passed => [1], bailout => 'Signal 11 thrown'],
    [stack_overflow => [$cases, 'stack_overflow'], passed => [1], failed => [], bailout => 'Signal 11 thrown'],
    [four_threads => [$cases, 'four_writers'], passed => [1 .. 80000], failed => [], good_plan => 1],
    [death_test => [$cases, 'death_test'], passed => [1, 2], failed => [], good_plan => 1],
    [comparisons => [$cases, 'is_fails'], passed => [], failed => [1, 2], good_plan => 1],
    [stopped => [$cases, qw(p3 o1 o1 k15)], passed => [1, 2], failed => [], good_plan => 0],
    # Line breaks in texts: the text's further lines are comments, never results.
    [forged_point => [$cases, 'p1', "o0:x\nok 99 - forged", 'x'], passed => [], failed => [1], good_plan => 1],
    [break_in_todo => [$cases, 'p1', 't:later', "o0:parser\nhandles input", 'e', 'x'],
        passed => [1], failed => [], todo => [1], good_plan => 1],
    [carriage_return => [$cases, 'p2', "o1:a\rok 5 - b", "o1:c\r\nnot ok 6", 'x'], passed => [1, 2], failed => [],
        good_plan => 1],
    [break_in_diag => [$cases, 'p1', "d:a\nok 2 - b", "s1:why\nnot ok 2", 'x'], passed => [1], skipped => [1],
        failed => [], good_plan => 1],
    # Nested runs: the parser counts the top-level points; subtests are comments to it.
    [nested => [$cases, 'p2', '{:parser 1', 'p2', 'o1:header', 'o0:body', '}', '{:late', 'o1:a', '}', 'x'],
        passed => [2], failed => [1], good_plan => 1],
    [nested_three_deep => [$cases, 'three_deep'], passed => [1], failed => [2], todo => [], good_plan => 1],
    [nested_passing => [$cases, 'selection'], passed => [1, 2, 3], failed => [], good_plan => 1],
    [nested_skip_all => [$cases, 'p2', 'o1', '{:db', 'o1', 'a:no database'],
        passed => [1, 2], failed => [], skipped => [2], good_plan => 1],
    [nested_bail_out => [$cases, 'bail_out_two_deep'], passed => [1], bailout => 'no server at depth 2'],
    [nested_crash => [$cases, 'crash_two_deep'], passed => [], failed => [], bailout => 'Signal 6 thrown'],
    # Isolated subtests: a crash, an exit or a hang fails its subtest only.
    [isolated_example => ['env', 'TAP_ISOLATE=1', 'TAP_TIMEOUT=1', 'TAP_CRASH_REPORT=0', $cases, 'isolated_example'],
        passed => [1, 4], failed => [2, 3], good_plan => 1],
    [isolated_exit => ['env', 'TAP_ISOLATE=1', $cases, 'ends_exit3'], passed => [1, 3, 4], failed => [2], good_plan => 1],
    [isolated_skip_all => ['env', 'TAP_ISOLATE=1', $cases, 'ends_skip_all'], passed => [1, 2, 3, 4], failed => [],
        skipped => [2], good_plan => 1],
    [isolated_bail_out => ['env', 'TAP_ISOLATE=1', $cases, 'ends_bail'], passed => [1], bailout => 'no database'],
    [parallel => ['env', 'TAP_JOBS=3', 'TAP_CRASH_REPORT=0', $cases, 'random_delays'],
        passed => [1, 2, 3, 5, 6, 8], failed => [4, 7], good_plan => 1],
    [listed => ['env', 'TAP_LIST=1', $cases, 'ends_fail'], passed => [1, 2, 3, 4], failed => [], skipped => [1, 2, 4],
        good_plan => 1],
    [repeated => ['env', 'TAP_REPEAT=10', $cases, 'flaky'], passed => [], failed => [1], good_plan => 1],
    # Who owns what: a failure before a skip stays one; the run is the first
    # writer's; a child's subtest is judged on its own points; a late point
    # or a misused call fails the run by its status.
    [skip_all_after_failure => [$cases, 'skip_all_after_failure'], passed => [1], failed => [2], good_plan => 1,
        exit => 1],
    [subtest_skip => [$cases, 'subtest_skips'], passed => [1, 3, 4, 5], failed => [2], skipped => [1, 3], good_plan => 1,
        exit => 1],
    [launcher_forks_first => [$cases, 'launcher_forks_first'], passed => [1, 2], failed => [], good_plan => 1,
        exit => 0],
    [child_plans_and_skips => [$cases, 'child_plans_and_skips'], passed => [1 .. 4], failed => [], good_plan => 1,
        exit => 1],
    [subtests_in_two_children => [$cases, 'subtests_in_two_children'], passed => [1, 3], failed => [2],
        good_plan => 1, exit => 1],
    [child_outlives_its_subtest => [$cases, 'child_outlives_its_subtest'], passed => [1, 2], failed => [],
        good_plan => 1, exit => 1],
    [crash_fail_in_subtests => [$cases, 'crash_in_subtests'], env => 'fail', passed => [1, 2, 3], failed => [4],
        good_plan => 1, exit => 255],
    [crash_fail_after_children => [$cases, 'crash_after_children'], env => 'fail', passed => [1, 2, 3],
        failed => [4], good_plan => 0, exit => 255],
    [death_own_points => [$cases, 'death_own_points'], passed => [1 .. 4], failed => [], good_plan => 1, exit => 0],
);

my $failures = 0;
for my $run (@runs) {
    my ($name, $command, %want) = @$run;
    # `env` is TAP_CRASH's value for the run.
    local $ENV{TAP_CRASH} = delete $want{env} if exists $want{env};
    local $ENV{TAP_CRASH_REPORT} = 0;
    my $parser = TAP::Parser->new({exec => $command});
    my %got = (bailout => undef);
    while (my $result = $parser->next) {
        $got{bailout} = $result->explanation if $result->is_bailout && !defined $got{bailout};
    }
    $got{passed} = [$parser->passed];
    $got{failed} = [$parser->failed];
    $got{todo} = [$parser->todo];
    $got{todo_passed} = [$parser->todo_passed];
    $got{skipped} = [$parser->skipped];
    $got{skip_all} = $parser->skip_all;
    $got{good_plan} = $parser->is_good_plan ? 1 : 0;
    $got{exit} = $parser->exit;

    my @wrong;
    for my $key (sort keys %want) {
        my $w = ref $want{$key} ? join(',', @{$want{$key}}) : $want{$key};
        my $g = ref $got{$key} ? join(',', @{$got{$key}}) : ($got{$key} // 'none');
        push @wrong, "$key: got '$g', want '$w'" if $g ne $w;
    }
    push @wrong, "no bail-out expected, got '$got{bailout}'"
        if !exists $want{bailout} && defined $got{bailout};
    if (@wrong) {
        $failures++;
        print "FAIL $name\n", map("  $_\n", @wrong);
    } else {
        print "pass $name\n";
    }
}
printf "%d passed, %d failed\n", @runs - $failures, $failures;
exit($failures ? 1 : 0);
