/*
 * The firmware's assert: a failed assertion ends in the crash routine with the
 * expression as its message, through __assert_func as on the device. Found
 * before the host's <assert.h> by firmware code only. No include guard, as
 * the standard asks of <assert.h>.
 *
 * NDEBUG does not turn it off: an optimised build keeps every check, so a
 * release image fails the same way as the one that was tested.
 */
#undef assert
#ifdef __cplusplus
extern "C"
#endif
    void __assert_func(const char* file, int line, const char* func, const char* e)
        __attribute__((noreturn));
#define assert(e) ((e) ? (void)0 : __assert_func(__FILE__, __LINE__, __func__, #e))
