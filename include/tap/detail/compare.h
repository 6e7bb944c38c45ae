/* SPDX-License-Identifier: MIT
 *
 * Comparisons, the part shared by C and C++, and the C checks; part of
 * <tap/tap.h>, which alone includes it. Each check is one point, written as ok() would write it; a
 * failure also says where and why. A check is a `tap_`-prefixed macro here,
 * with its short name in tap.h. */
#ifndef TAP_DETAIL_COMPARE_H
#define TAP_DETAIL_COMPARE_H

#ifdef __cplusplus
extern "C" {
#endif

/* C89 has no long long; GCC and clang take it there, quietly so under
 * __extension__. */
#if defined(__GNUC__) || defined(__clang__)
__extension__ typedef long long tap_llong;
__extension__ typedef unsigned long long tap_ullong;
#else
typedef long long tap_llong;
typedef unsigned long long tap_ullong;
#endif

/* What the macros hand to the library; use the macros, not these. */
enum tap_kind {
    TAP_KIND_INT, TAP_KIND_UINT, TAP_KIND_DOUBLE, TAP_KIND_LONG_DOUBLE, TAP_KIND_STRING, TAP_KIND_SHOWN,
    TAP_KIND_FLOAT,   /* in `d`, printed as a float */
    TAP_KIND_POINTER, /* in `p`, compared by address */
    TAP_KIND_CHAR,    /* in `i`, printed as a character */
    TAP_KIND_NOTED    /* as TAP_KIND_SHOWN; after the text's NUL, a line that follows the values */
};

struct tap_value {
    int kind; /* enum tap_kind; TAP_KIND_SHOWN: `s` is the value as printed */
    union {
        tap_llong i;
        tap_ullong u;
        double d;
        const char *s;
        const void *p;
    } as;
    long double ld; /* TAP_KIND_LONG_DOUBLE; kept out of the union, which GCC would then
                       note at every call as passed differently by old compilers */
};

struct tap_operands {
    int verdict; /* -1: the library compares; else 0 or 1, compared by the caller */
    struct tap_value got, expected;
};

/* Each returns the verdict it wrote: 1 passed, 0 failed. */
TAP_API int tap_cmp(const char *file, int line, const char *op, const struct tap_operands *operands,
                     const char *fmt, ...) TAP_PRINTF(5, 6);
/* The macro tap_like() calls this function of the same name. */
TAP_API int tap_like(const char *file, int line, int should_match, const char *text, const char *pattern,
                      const char *fmt, ...) TAP_PRINTF(6, 7);

/* A value after a C++ check's description, with its type: the library
 * formats the description from these, so that a conversion is only ever
 * given a value of a type it takes. */
struct tap_arg {
    struct tap_value value; /* TAP_KIND_INT, UINT, CHAR, FLOAT, DOUBLE, LONG_DOUBLE, STRING or POINTER */
    size_t size;            /* an integer's bytes; a string's length, or (size_t)-1: up to its NUL */
    const char *type;       /* its type, named where it does not fit its conversion */
};
/* Formats the description as snprintf would: returns its length, and
 * writes as much of it as `size` holds, with a NUL. */
TAP_API size_t tap_describe(char *out, size_t size, const char *fmt, const struct tap_arg *args, size_t count);

#ifdef __cplusplus
}
#endif

/* The description of a check is optional: a macro counts its arguments and
 * picks TAP_NAME_D (described) or TAP_NAME_N (not) by whether more than its
 * N fixed ones came, up to 24 in all. */
#define TAP_PICK(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, \
                 a22, a23, a24, x, ...)                                                                        \
    x
#define TAP_MORE_THAN_1(...)                                                                                   \
    TAP_PICK(__VA_ARGS__, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, \
             _D, _N, ~)
#define TAP_MORE_THAN_3(...)                                                                                   \
    TAP_PICK(__VA_ARGS__, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _N, \
             _N, _N, ~)
#define TAP_CAT_(a, b) a##b
#define TAP_CAT(a, b) TAP_CAT_(a, b)
#define TAP_MORE_THAN_2(...)                                                                                   \
    TAP_PICK(__VA_ARGS__, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, _D, \
             _N, _N, ~)
#define TAP_DESCRIBED(name, fixed, ...) TAP_CAT(name, TAP_MORE_THAN_##fixed(__VA_ARGS__))(__VA_ARGS__)

#ifndef __cplusplus

/* _Generic and compound literals are C11 and C99; GCC and clang take them
 * before, and GCC's own floating types in _Generic, quietly so under
 * __extension__. So is `inline`, which C89 spells __inline__. */
#if defined(__GNUC__) || defined(__clang__)
#define TAP_GENERIC __extension__ _Generic
#define TAP_EXTENSION __extension__
#define TAP_INLINE __inline__
#else
#define TAP_GENERIC _Generic
#define TAP_EXTENSION
#define TAP_INLINE inline
#endif

static TAP_INLINE struct tap_value tap_value_int(tap_llong v) {
    struct tap_value r = {TAP_KIND_INT, {0}, 0};
    r.as.i = v;
    return r;
}
static TAP_INLINE struct tap_value tap_value_uint(tap_ullong v) {
    struct tap_value r = {TAP_KIND_UINT, {0}, 0};
    r.as.u = v;
    return r;
}
static TAP_INLINE struct tap_value tap_value_double(double v) {
    struct tap_value r = {TAP_KIND_DOUBLE, {0}, 0};
    r.as.d = v;
    return r;
}
static TAP_INLINE struct tap_value tap_value_long_double(long double v) {
    struct tap_value r = {TAP_KIND_LONG_DOUBLE, {0}, 0};
    r.ld = v;
    return r;
}
static TAP_INLINE struct tap_value tap_value_string(const char *v) {
    struct tap_value r = {TAP_KIND_STRING, {0}, 0};
    r.as.s = v;
    return r;
}
static TAP_INLINE struct tap_value tap_value_float(float v) {
    struct tap_value r = {TAP_KIND_FLOAT, {0}, 0};
    r.as.d = (double)v;
    return r;
}
static TAP_INLINE struct tap_value tap_value_pointer(const void *v) {
    struct tap_value r = {TAP_KIND_POINTER, {0}, 0};
    r.as.p = v;
    return r;
}

/* GCC's own floating types that a double holds exactly, named only where
 * the compiler has them: as values, and as types a check takes. */
#if defined(__GNUC__) && !defined(__clang__) && defined(__FLT16_MANT_DIG__)
#define TAP_FLOAT16 _Float16: tap_value_double,
#define TAP_FLOAT16_ONE _Float16: 1,
#else
#define TAP_FLOAT16
#define TAP_FLOAT16_ONE
#endif
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 7 && defined(__FLT32_MANT_DIG__)
#define TAP_FLOATN _Float32: tap_value_double, _Float64: tap_value_double, _Float32x: tap_value_double,
#define TAP_FLOATN_ONE _Float32: 1, _Float64: 1, _Float32x: 1,
#else
#define TAP_FLOATN
#define TAP_FLOATN_ONE
#endif

/* Every type a check takes is named: a type the library cannot hold
 * exactly (__int128, __float128, complex, decimal) is not TAP_SUPPORTED,
 * and TAP_CHECKED fails the build with a message that says so; `default`
 * only keeps the expression whole until then. A char pointer is a string;
 * any other object pointer compares by address (with GCC and clang, which
 * tell a pointer from a number). A void pointer compares by address, but
 * beside a string it is taken for one, so that NULL compares with one. */
#define TAP_VOID_VALUE(other)                                                                          \
    TAP_GENERIC((other), char *: tap_value_string, const char *: tap_value_string, default: tap_value_pointer)
#define TAP_NUMBER_VALUE(x, other)                                                                     \
    TAP_GENERIC((x), char *: tap_value_string, const char *: tap_value_string,                        \
        void *: TAP_VOID_VALUE(other), const void *: TAP_VOID_VALUE(other), float: tap_value_float,    \
        double: tap_value_double, long double: tap_value_long_double, TAP_FLOAT16 TAP_FLOATN           \
        char: tap_value_int, signed char: tap_value_int, short: tap_value_int, int: tap_value_int,     \
        long: tap_value_int, long long: tap_value_int, _Bool: tap_value_uint,                          \
        unsigned char: tap_value_uint, unsigned short: tap_value_uint, unsigned int: tap_value_uint,   \
        unsigned long: tap_value_uint, unsigned long long: tap_value_uint,                             \
        default: tap_value_int)
#if defined(__GNUC__) || defined(__clang__)
/* A float never reaches the builtin, which would promote it. */
#define TAP_IS_POINTER(x) (__extension__ __builtin_classify_type(TAP_GENERIC((x), float: 0.0, default: (x))) == 5)
#define TAP_VALUE(x, other)                                                                            \
    __extension__ __builtin_choose_expr(TAP_IS_POINTER(x),                                                         \
        TAP_GENERIC((x), char *: tap_value_string, const char *: tap_value_string,                    \
            void *: TAP_VOID_VALUE(other), const void *: TAP_VOID_VALUE(other), default: tap_value_pointer), \
        TAP_NUMBER_VALUE(x, other))(x)
#else
#define TAP_IS_POINTER(x) 0
#define TAP_VALUE(x, other) TAP_NUMBER_VALUE(x, other)(x)
#endif
#define TAP_IS_STRING(x) TAP_GENERIC((x), char *: 1, const char *: 1, void *: 1, const void *: 1, default: 0)
#define TAP_IS_CHARS(x) TAP_GENERIC((x), char *: 1, const char *: 1, default: 0)
#define TAP_IS_ADDRESS(x) (TAP_IS_STRING(x) || TAP_IS_POINTER(x))
#define TAP_IS_OTHER_POINTER(x) (TAP_IS_POINTER(x) && !TAP_IS_STRING(x))
#define TAP_SUPPORTED(x)                                                                                \
    (TAP_IS_POINTER(x) ||                                                                               \
     TAP_GENERIC((x), char *: 1, const char *: 1, void *: 1, const void *: 1, float: 1, double: 1,     \
        long double: 1, TAP_FLOAT16_ONE TAP_FLOATN_ONE char: 1, signed char: 1, short: 1, int: 1,      \
        long: 1, long long: 1, _Bool: 1, unsigned char: 1, unsigned short: 1, unsigned int: 1,         \
        unsigned long: 1, unsigned long long: 1, default: 0))

/* A check that cannot be made fails the build, with its reason in the
 * message: _Static_assert from C11; before it, the name of a bit-field
 * whose width turns negative. */
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TAP_REQUIRE(cond, message, name) _Static_assert(cond, message);
#else
#define TAP_REQUIRE(cond, message, name) int name : (cond) ? 1 : -1;
#endif

/* Always -1 (the library compares), once the operands are known to fit. */
#define TAP_CHECKED(a, b)                                                                               \
    ((int)sizeof(struct {                                                                               \
         TAP_REQUIRE(TAP_SUPPORTED(a) && TAP_SUPPORTED(b),                                              \
                     "tap: a comparison takes standard integers, floating point numbers, C strings and " \
                     "pointers; __int128, __float128, complex and decimal values cannot be compared",   \
                     tap_cannot_compare_int128_float128_complex_or_decimal_values)                    \
         TAP_REQUIRE(TAP_IS_ADDRESS(a) == TAP_IS_ADDRESS(b),                                            \
                     "tap: a string cannot be compared with a number, nor a pointer",                   \
                     tap_cannot_compare_a_string_with_a_number)                                         \
         TAP_REQUIRE(!(TAP_IS_CHARS(a) && TAP_IS_OTHER_POINTER(b)) &&                                   \
                         !(TAP_IS_OTHER_POINTER(a) && TAP_IS_CHARS(b)),                                 \
                     "tap: a string cannot be compared with a pointer to another type",                 \
                     tap_cannot_compare_a_string_with_another_pointer)                                  \
         int tap_unused;                                                                                \
     }) * 0 - 1)
#define TAP_OPERANDS(a, b) (TAP_EXTENSION & (struct tap_operands){TAP_CHECKED(a, b), TAP_VALUE(a, b), TAP_VALUE(b, a)})
/* Two pointers of any object type, character pointers too, as addresses. */
#define TAP_ADDRESSES(a, b) (TAP_EXTENSION & (struct tap_operands){-1, tap_value_pointer(a), tap_value_pointer(b)})

/* cmp_ok's operator must be one of the six relations: any other fails the
 * build where it leaves an expression. Their answers for four pairs of
 * numbers tell them apart, from each other and from every other operator. */
#define TAP_RELATION_CODE(op) ((1 op 2) + 2 * (2 op 1) + 4 * (2 op 2) + 8 * (3 op 2))
#define TAP_RELATION(op)                                                                                \
    ((int)sizeof(struct {                                                                               \
         TAP_REQUIRE(TAP_RELATION_CODE(op) == 4 || TAP_RELATION_CODE(op) == 11 ||                       \
                         TAP_RELATION_CODE(op) == 1 || TAP_RELATION_CODE(op) == 5 ||                    \
                         TAP_RELATION_CODE(op) == 10 || TAP_RELATION_CODE(op) == 14,                    \
                     "tap: cmp_ok takes one of the operators ==, !=, <, <=, > and >=",                   \
                     tap_cmp_ok_takes_one_of_the_operators_eq_ne_lt_le_gt_ge)                            \
         int tap_unused;                                                                                \
     }) * 0)

#define TAP_IS_D(got, expected, ...) tap_cmp(__FILE__, __LINE__, "==", TAP_OPERANDS(got, expected), __VA_ARGS__)
#define TAP_IS_N(got, expected) tap_cmp(__FILE__, __LINE__, "==", TAP_OPERANDS(got, expected), NULL)
#define TAP_ISNT_D(got, expected, ...) tap_cmp(__FILE__, __LINE__, "!=", TAP_OPERANDS(got, expected), __VA_ARGS__)
#define TAP_ISNT_N(got, expected) tap_cmp(__FILE__, __LINE__, "!=", TAP_OPERANDS(got, expected), NULL)
#define TAP_CMP_OK_D(a, op, b, ...) tap_cmp(__FILE__, __LINE__ + TAP_RELATION(op), #op, TAP_OPERANDS(a, b), __VA_ARGS__)
#define TAP_CMP_OK_N(a, op, b) tap_cmp(__FILE__, __LINE__ + TAP_RELATION(op), #op, TAP_OPERANDS(a, b), NULL)
#define TAP_IS_PTR_D(got, expected, ...) tap_cmp(__FILE__, __LINE__, "==", TAP_ADDRESSES(got, expected), __VA_ARGS__)
#define TAP_IS_PTR_N(got, expected) tap_cmp(__FILE__, __LINE__, "==", TAP_ADDRESSES(got, expected), NULL)
#define TAP_LIKE_D(text, pattern, ...) (tap_like)(__FILE__, __LINE__, 1, text, pattern, __VA_ARGS__)
#define TAP_LIKE_N(text, pattern) (tap_like)(__FILE__, __LINE__, 1, text, pattern, NULL)
#define TAP_UNLIKE_D(text, pattern, ...) (tap_like)(__FILE__, __LINE__, 0, text, pattern, __VA_ARGS__)
#define TAP_UNLIKE_N(text, pattern) (tap_like)(__FILE__, __LINE__, 0, text, pattern, NULL)

#define tap_is(...) TAP_DESCRIBED(TAP_IS, 2, __VA_ARGS__)
#define tap_isnt(...) TAP_DESCRIBED(TAP_ISNT, 2, __VA_ARGS__)
#define tap_cmp_ok(...) TAP_DESCRIBED(TAP_CMP_OK, 3, __VA_ARGS__)
#define tap_like(...) TAP_DESCRIBED(TAP_LIKE, 2, __VA_ARGS__)
#define tap_is_ptr(...) TAP_DESCRIBED(TAP_IS_PTR, 2, __VA_ARGS__)
#define tap_unlike(...) TAP_DESCRIBED(TAP_UNLIKE, 2, __VA_ARGS__)

#endif /* !__cplusplus */

#endif
