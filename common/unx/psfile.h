/* File services: stream, descriptor, directory and link wrappers, copies,
   and the translation of errno values into the system's return codes. */
#ifndef KYX_COMMON_UNX_PSFILE_H
#define KYX_COMMON_UNX_PSFILE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <sys/types.h>

/* Return codes of this layer (besides those of the errno table). */
enum : int {
  PS_RC_COPY_OPEN = 942,    /* a file of a copy cannot be opened */
  PS_RC_COPY_READ = 152,    /* a copy's read failed */
  PS_RC_COPY_WRITE = 165,   /* a copy's write or flush failed */
  PS_RC_NOT_SUPPORTED = 906,
  PS_RC_NOT_IMPLEMENTED = 4321
};

/* Size of a local path buffer: paths of up to 1024 bytes and a NUL. */
enum : int { PS_PATH_SIZE = 1025 };

/* Comparison result of sourceCmp. */
typedef int dsCompare_t;

/* Directory enumeration entry; its first field is a heap text. */
struct psEnumEntry_t {
  char* name;
};

/* Streams and formatting. Every stream and descriptor is opened close-on-exec. */
FILE* pkFopen(const char* path, const char* mode);
FILE* pkFopen(const wchar_t* path, const wchar_t* mode);
char* pkFgets(char* buffer, int size, FILE* stream);
wchar_t* pkFgets(wchar_t* buffer, int size, FILE* stream);
int pkFputs(const char* text, FILE* stream);
int pkFputs(const wchar_t* text, FILE* stream);
int16_t pkRemove(const char* path);
int16_t pkRemove(const wchar_t* path);
int16_t pkRename(const char* oldPath, const char* newPath);
int16_t pkRename(const wchar_t* oldPath, const wchar_t* newPath);
int pkPrintf(int32_t ignored, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Unbounded: the caller guarantees room for the whole text. */
int pkSprintf(int32_t ignored, char* buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int pkSnprintf(int32_t ignored, char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int pkVsprintf(int32_t ignored, char* buffer, const char* format, va_list ap);
int pkFprintf(int32_t ignored, FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* New heap format in which the 's' and 'c' conversions selected by mask
   (lowest bit = first conversion) get an 'l'; NULL when memory runs out. */
wchar_t* scanstr(uint32_t mask, const wchar_t* format);
int pkLocateFile(const char* fileName, char* pathOut);

/* Option files. Next line that is neither blank nor a '*' comment, with one
   trailing LF or CR removed; NULL at end of file or on a read error. lineNo
   counts every line read. The last two arguments are not used. */
char* utGetNextLine(char* buf, int size, FILE* stream, int* lineNo, int unused1, int unused2);
/* pkFopen; *rc = 0 on success, unchanged on failure. */
FILE* utFileOpen(const char* path, const char* mode, int* rc, int unused);

/* Copies. */
int pkBinCopyFile(const char* source, const char* target, uint32_t chunk);
int pkBinCopyFile(const wchar_t* source, const wchar_t* target, uint32_t chunk);
/* Text copy: 1 on success, 0 on any failure. */
int pkCopyFile(const char* source, const char* target);
int pkCopyFile(const wchar_t* source, const wchar_t* target);
int psCopyFile(FILE* source, FILE* target);

/* Descriptors and locks. */
int psFileOpen(const char* path, int flags, int ignored1, int moreFlags, int ignored2, mode_t mode,
               int ignored3);
ssize_t psFileRead(int fd, void* buffer, size_t size, int* rc);
ssize_t psFileWrite(int fd, const void* data, size_t length, int* rc);
void psFileClose(int fd);
int psFileLock(int fd, int command, short lockType, off_t start, short whence, off_t length);
/* -1 on failure, 0 when no lock conflicts, else the holder's process id. */
int psFileLockTest(int fd, short lockType, off_t start, short whence, off_t length);

/* Names, directories and links. */
int psFileExists(const char* path);
int psFileExists(const wchar_t* path);
int psFileGetFileSize(const char* path, uint64_t* size, int ignored);
int psFileRemove(const char* path, int ignored);
int psFileRemoveDir(const char* path);
int psFileRemoveDirEx(const char* path);
int psFileCreateDir(const char* path, int ignored);
/* Creates every directory before the last component: 1, or 0 on failure. */
int psMakePath(const char* path);
/* Puts a bare name into the current directory; out receives an empty text
   when the result does not fit in outSize bytes. Leaves out alone when the
   name holds a '/'. Always 0. */
int psBuildCurrentPath(char* out, const char* name, size_t outSize);
/* Reserves a new temporary file name (the empty file is created, mode 0600);
   out needs L_tmpnam bytes. 0, or -1. */
int psFileTempName(char* out);
int psFileTempNameEx(char* out, int ignored);
int psGetAccessibleTempName(const char* ignored1, const char* ignored2, int ignored3, char* out);
/* 0 when path is a symbolic link, its target copied into target (targetSize
   bytes, NUL-terminated) when target is not NULL; 104 when not a link or
   missing; else a TransErrno code. */
int psIsFileSymLink(const char* path, char* target, size_t targetSize);
int psDeleteSymLink(const char* path);
dsCompare_t sourceCmp(const char* a, const char* b);
void FreeEnumEntry(psEnumEntry_t* entry);

/* Services this platform does not offer: fixed results. */
int psFileCaseDirectory(const char* path);
int psFileRemoveEx(const char* path, int flags);
int psFileRenameEx(const char* oldPath, const char* newPath, int flags);
int psFileGetDirSize(const char* path, uint64_t* size, uint64_t* count);
int psFileEnumEntriesWithCallback(const char* path, void* callback, void* userData);
int psFileRename(const char* oldPath, const char* newPath);
int psFileSeek(int fd, long offset, int whence);
int psFileSeek64(int fd, int64_t offset, int whence);
int psFileGetTime(const char* path, void* times);
int psFileSetTime(const char* path, void* times);
int psGetAllocationGranularity();
int psIsHardLink(const char* path);
int psCreateFileMap(int fd, uint64_t size);
void* psFileMap(int mapHandle, uint64_t offset, uint64_t size);
void* psFileMapEx(int mapHandle, uint64_t offset, uint64_t size, int flags);
void* psFileMapView(int mapHandle, uint64_t offset, uint64_t size);
void psFileUnmap(void* view, uint64_t size);

/* Return code of a failed system call; name is shown in traces and
   diagnostics, and "read" and "write" select special cases. */
int TransErrno(int errnoValue, const char* name);
/* The errno table inside TransErrno. */
int psTransErrno(int errnoValue);

#endif
