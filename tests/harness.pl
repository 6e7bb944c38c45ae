#!/usr/bin/env perl
# SPDX-License-Identifier: MIT
# Reads the library's output the way harnesses do, through TAP::Parser (the
# parser behind prove), and checks the verdict it reaches for each run of
# harness_runs.txt that has a `prove` line.
#
#   harness.pl RUNS CASES DEMO
use strict;
use warnings;
use TAP::Parser;

my ($table, $cases, $demo) = @ARGV;
die "usage: harness.pl RUNS CASES DEMO\n" unless $demo;

# The table's words: split at blanks, "..." keeps blanks, \n \r \\ escapes.
my %escape = (n => "\n", r => "\r", t => "\t");
sub words {
    my ($line) = @_;
    my @words;
    while ($line =~ /\G\s*((?:[^\s"\\]|\\.|"(?:[^"\\]|\\.)*")+)/gc) {
        (my $word = $1) =~ s/\\(.)|"/defined $1 ? ($escape{$1} \/\/ $1) : ''/ge;
        push @words, $word;
    }
    die "$table: cannot read '$line'\n" if $line =~ /\G\s*\S/gc;
    return @words;
}

# Lists: A..B the numbers from A to B, W*N the word W N times.
sub expand {
    return join ',', map { /^(\d+)\.\.(\d+)$/ ? ($1 .. $2) : /^(.+)\*(\d+)$/ ? (($1) x $2) : $_ } split /,/, $_[0];
}

# Each run: its name, command, whether `\r` breaks lines, and prove's verdict.
my @runs;
open my $in, '<', $table or die "$table: $!\n";
while (my $line = <$in>) {
    chomp $line;
    next if $line =~ /^\s*(#|$)/;
    my ($key, @rest) = words($line);
    if ($line !~ /^\s/) {
        my @env = ('TAP_CRASH_REPORT=0');
        push @env, shift @rest while @rest && $rest[0] =~ /^[A-Z_]+=/;
        my $program = shift @rest // '';
        $program = {cases => $cases, demo => $demo}->{$program} or die "$table: $key: no program\n";
        push @runs, {name => $key, command => ['env', @env, $program, @rest]};
    } elsif ($key eq 'stream') {
        $runs[-1]{cr_breaks} = "@rest" eq 'cr-breaks' or die "$table: $runs[-1]{name}: stream @rest\n";
    } elsif ($key eq 'prove') {
        $runs[-1]{want} = {map { /^(\w+)=(.*)$/s or die "$table: $runs[-1]{name}: $_\n"; ($1 => expand($2)) } @rest};
    }
}
close $in;
@runs = grep { $_->{want} } @runs;
die "$table: no run for prove\n" unless @runs;

my $failures = 0;
for my $run (@runs) {
    my %want = %{$run->{want}};
    my @command = @{$run->{command}};
    # A reader that splits lines on `\r` too: nothing may read as a result there.
    @command = ('bash', '-c', 'set -o pipefail; "$@" | tr "\r" "\n"', 'bash', @command) if $run->{cr_breaks};
    my $parser = TAP::Parser->new({exec => \@command});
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
        die "$table: $run->{name}: prove has no '$key'\n" unless exists $got{$key};
        my $g = ref $got{$key} ? join(',', @{$got{$key}}) : ($got{$key} // 'none');
        push @wrong, "$key: got '$g', want '$want{$key}'" if $g ne $want{$key};
    }
    push @wrong, "no bail-out expected, got '$got{bailout}'"
        if !exists $want{bailout} && defined $got{bailout};
    if (@wrong) {
        $failures++;
        print "FAIL $run->{name}\n", map("  $_\n", @wrong);
    } else {
        print "pass $run->{name}\n";
    }
}
printf "%d passed, %d failed\n", @runs - $failures, $failures;
exit($failures ? 1 : 0);
