/* Test Anything Protocol producer: writes a test run's plan, results,
 * skips, todo blocks, diagnostics and bail-outs to standard output.
 * Usable from C and C++. */
#ifndef TAP_TAP_H
#define TAP_TAP_H

#if defined(__GNUC__) || defined(__clang__)
#define TAP_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define TAP_NORETURN __attribute__((noreturn))
#define TAP_API __attribute__((visibility("default")))
#else
#define TAP_PRINTF(fmt, first)
#define TAP_NORETURN
#define TAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the number of points; a count above 0 writes "1..count".
 * Every call arms the trapping of crash signals. */
TAP_API void plan(int count);

/* Reports the next point: passed when `passed` is non-zero. The description
 * may be NULL or empty. */
TAP_API void ok(int passed, const char *fmt, ...) TAP_PRINTF(2, 3);

/* Reports `count` points as skipped, each with the same reason (NULL allowed). */
TAP_API void skip(int count, const char *fmt, ...) TAP_PRINTF(2, 3);

/* Writes "1..0 # skip " and the reason, with no newline, and exits with 0. */
TAP_API TAP_NORETURN void skip_all(const char *fmt, ...) TAP_PRINTF(1, 2);

/* Opens a todo block: failures until todo_end are marked and not counted.
 * A reason that formats to empty text closes the block. */
TAP_API void todo_start(const char *fmt, ...) TAP_PRINTF(1, 2);
TAP_API void todo_end(void);

/* Writes "# " and the text as a comment line. */
TAP_API void diag(const char *fmt, ...) TAP_PRINTF(1, 2);

/* Closes the run: writes the plan if none was declared and a diagnostic when
 * the run failed. Returns 0 for a passed run, 1 for a failed one. */
TAP_API int exit_status(void);

/* Writes "Bail out! " and the reason, and exits with 255. */
TAP_API TAP_NORETURN void BAIL_OUT(const char *fmt, ...) TAP_PRINTF(1, 2);

#ifdef __cplusplus
}
#endif

#endif
