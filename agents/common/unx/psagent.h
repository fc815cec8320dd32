/* Operating-system helpers of the agent code: environment, catalog name,
   installation directories, terminal input, directories and disks, traced
   descriptor calls, thread attributes and big-endian bytes. */
#ifndef KYX_AGENTS_COMMON_UNX_PSAGENT_H
#define KYX_AGENTS_COMMON_UNX_PSAGENT_H

#include <cstdint>

#include "agents/common/unx/psconsole.h"

struct ThreadCreate;

/* Result code of a lookup whose result does not fit the buffer. */
enum : int { PS_RC_BUFFER_TOO_SMALL = 1702 };

/* Copies a non-empty value shorter than max characters with its end mark and
   returns 1; otherwise buffer (when given) is emptied and 0 returned. */
int psGetEnvVariable(char* name, char* buffer, short max);

void psNlsGetReposName(char* out, char* language); /* "kyxo.cat"; out holds 9 bytes */
int psNlsIsValidReposName(char* name);              /* always 1 */
void psNlsGetDefaultReposName(char* out);           /* "AMENG"; out holds 6 bytes */
int psIsLangCfgOptDisplayed();                      /* always 0 */
int psIsAbsolutePathName(char* path);

/* Directory and option-file lookups: 0, or 1702 when the result and its end
   mark do not fit in len bytes (buffer then empty). */
int psGetAQELAPIConfig(char* buffer, int len);
int psGetAQELAPILog(char* buffer, int len);
int psGetAQELAPIDir(char* buffer, int len);
int psGetAgentConfig(char* buffer, int len);
int psGetAgentLog(char* buffer, int len);
int psGetAgentDir(char* buffer, int len, int unused);

/* Reads a line from the terminal without echo: at most len characters into
   buffer (len + 1 bytes); its length, or -1 when the terminal cannot be
   used. upper 1 turns the text to upper case. */
int readPassword(char* buffer, unsigned len, int upper);
/* Waits on the terminal, echo off, for one of keys; the key, or 0. */
char psWaitForSpecifedKeys(const char* keys);

/* Creates every missing directory on the path of the file fileName: 0, 424
   for a name that is not absolute, 404 for a directory part longer than
   1024 characters, 403 when a directory cannot be made or a file is in the
   way, 419 when a prefix cannot be examined. */
int psCreateDirectory(char* fileName);
/* Free bytes for unprivileged users and total size of the file system of
   the file's directory: 0, 419 without a '/', 401 when the query fails. */
int psGetDiskSpaceInfo(char* fileName, uint64_t& freeBytes, uint64_t& size);
int psGetFreeDiskBytes(char* fileName, uint64_t& freeBytes);
int psGetDiskSize(char* fileName, uint64_t& size);
/* isFile 1 for a regular file: 0 (also for a missing path), or 419. */
int psIsAFile(char* fileName, int& isFile);

/* Traced descriptor calls; the results are those of the system calls. */
int psOpen(char* path, int mode);
int psRead(int fd, void* buffer, unsigned size);
int psWrite(int fd, const void* buffer, unsigned size);
int psClose(int fd);
int psPipe(int* fds);

/* Initialises request->attr and makes it joinable: 0 or the failing call's
   code (109 without an attribute object). */
int psThreadSetAttr(ThreadCreate* request);

void psSetTwo(uint8_t* buffer, uint16_t value);
void psSetFour(uint8_t* buffer, uint32_t value);
uint16_t psGetTwo(uint8_t* buffer);
uint32_t psGetFour(uint8_t* buffer);

#endif
