#pragma once

// clang's -Wthread-safety reads these; other compilers see nothing.
#if defined(__clang__)
#define REDE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define REDE_THREAD_ANNOTATION(x)
#endif

#define REDE_CAPABILITY(name) REDE_THREAD_ANNOTATION(capability(name))
#define REDE_SCOPED_CAPABILITY REDE_THREAD_ANNOTATION(scoped_lockable)
#define REDE_GUARDED_BY(x) REDE_THREAD_ANNOTATION(guarded_by(x))
#define REDE_PT_GUARDED_BY(x) REDE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REDE_REQUIRES(...) REDE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REDE_ACQUIRE(...) REDE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define REDE_RELEASE(...) REDE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REDE_TRY_ACQUIRE(...) REDE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define REDE_EXCLUDES(...) REDE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define REDE_ASSERT_CAPABILITY(x) REDE_THREAD_ANNOTATION(assert_capability(x))
#define REDE_RETURN_CAPABILITY(x) REDE_THREAD_ANNOTATION(lock_returned(x))
// For code whose locking the analysis cannot follow (a set of locks chosen at
// run time); say why beside it.
#define REDE_NO_THREAD_SAFETY_ANALYSIS REDE_THREAD_ANNOTATION(no_thread_safety_analysis)
