#pragma once
// C-style interface of the write-filter library: one process-wide instance that controls the write
// filter protecting the system disk. Every function but writefilter_version answers 0 on success, -1 on
// a failure and -2 when the machine has no write filter; the failure's text goes to the message callback.
#include <cstdint>

extern "C" {

// Receives the library's messages on the calling thread: kind 0 information, 1 error.
typedef void (*WriteFilterMessageFn)(const char* text, int kind);

#pragma pack(push, 1)
struct WriteFilterSettings {
    uint32_t flags;                // WRITEFILTER_COMMIT_THROUGH_MANAGER; other bits have no effect
    WriteFilterMessageFn message;  // may be null: texts are dropped
};
#pragma pack(pop)
static_assert(sizeof(WriteFilterSettings) == 12, "flags and the callback, packed");

// Flag bit 1: the file-based filter commits by running its manager program instead of its library.
#define WRITEFILTER_COMMIT_THROUGH_MANAGER 0x2u

int writefilter_init(const WriteFilterSettings* settings);
int writefilter_shutdown(void);
int writefilter_enable(void);
int writefilter_disable(void);
int writefilter_query_state(int* current, int* next);
int writefilter_commit_file(const char* path);
const char* writefilter_version(void);
}
