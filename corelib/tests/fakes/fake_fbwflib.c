/* A stand-in for the file-based write filter's library, for the tests: it exports the eight procedures
 * the filter binds and lets the test set their results and read what they were given. Built with
 * FAKE_FBWF_WITHOUT_RESTORE it lacks "FbwfRestoreFile". */
#include <stdint.h>
#include <string.h>

/* Default visibility puts a function in the library's dynamic symbol table, where dlsym can find
   it by name even if the build hides symbols. */
#define EXPORT __attribute__((visibility("default")))
#define TEXT_CAPACITY 1024

/* One value answers every Fbwf procedure, so a failure set by a test stays in force for queries,
   switches and commits alike until it is changed or reset. */
static uint32_t result;
static uint32_t stateCurrent;
static uint32_t stateNext;
static int commits;
static int enables;
static int disables;
static uint16_t lastVolume[TEXT_CAPACITY];
static uint16_t lastPath[TEXT_CAPACITY];

/* Keeps at most TEXT_CAPACITY - 1 units, 1023 of 1024, so there is room for the closing zero. A
   null source gives an empty text. */
static void copyText(uint16_t* to, const uint16_t* from) {
    size_t i = 0;
    for (; from && from[i] && i + 1 < TEXT_CAPACITY; ++i) to[i] = from[i];
    to[i] = 0;
}

/* The call is counted and its texts are kept even when the result is a failure. */
EXPORT uint32_t FbwfCommitFile(const uint16_t* volume, const uint16_t* path) {
    ++commits;
    copyText(lastVolume, volume);
    copyText(lastPath, path);
    return result;
}

#ifndef FAKE_FBWF_WITHOUT_RESTORE
EXPORT uint32_t FbwfRestoreFile(const uint16_t* volume, const uint16_t* path) {
    (void)volume;
    (void)path;
    return result;
}
#endif

EXPORT uint32_t FbwfIsFilterEnabled(uint32_t* current, uint32_t* next) {
    *current = stateCurrent;
    *next = stateNext;
    return result;
}

EXPORT uint32_t FbwfFindFirst(void) {
    return result;
}
EXPORT uint32_t FbwfFindNext(void) {
    return result;
}
EXPORT uint32_t FbwfFindClose(void) {
    return result;
}

EXPORT uint32_t FbwfEnableFilter(void) {
    ++enables;
    return result;
}

EXPORT uint32_t FbwfDisableFilter(void) {
    ++disables;
    return result;
}

/* Test controls. */
EXPORT void fake_fbwf_reset(void) {
    result = 0;
    stateCurrent = stateNext = 0;
    commits = enables = disables = 0;
    /* Clearing the first unit is enough, because the texts are read up to their zero. */
    lastVolume[0] = lastPath[0] = 0;
}
EXPORT void fake_fbwf_set_result(uint32_t value) {
    result = value;
}
EXPORT void fake_fbwf_set_state(uint32_t current, uint32_t next) {
    stateCurrent = current;
    stateNext = next;
}
EXPORT int fake_fbwf_commits(void) {
    return commits;
}
EXPORT int fake_fbwf_enables(void) {
    return enables;
}
EXPORT int fake_fbwf_disables(void) {
    return disables;
}
/* Points into static storage that the next commit overwrites. */
EXPORT const uint16_t* fake_fbwf_last_volume(void) {
    return lastVolume;
}
EXPORT const uint16_t* fake_fbwf_last_path(void) {
    return lastPath;
}
