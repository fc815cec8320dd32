/* Message inserts and text buffers: finished catalog messages as new text. */
#ifndef KYX_COMMON_NLS_NLSINSERT_H
#define KYX_COMMON_NLS_NLSINSERT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/nls/nlsobj.h"

/* Growable text buffer; the size grows in steps of INC_SIZE_KB. */
class nlsBuffer {
 public:
  static const unsigned INIT_SIZE_KB = 8;
  static const unsigned INC_SIZE_KB = 8;

  nlsBuffer();
  explicit nlsBuffer(unsigned kb);
  virtual ~nlsBuffer();
  nlsBuffer(const nlsBuffer&) = delete;
  nlsBuffer& operator=(const nlsBuffer&) = delete;

  virtual int isChar() const = 0;
  virtual unsigned long addToBuffer(char* text, unsigned long n) = 0;

  char* getBuffer() { return buffer; }
  uint64_t getMsgLen() const { return length; }
  unsigned getSizeKB() const { return sizeKB; }
  /* Makes room for needed bytes; false when the buffer is gone. */
  bool checkBuffer(unsigned long needed);

 protected:
  char* buffer;
  uint32_t sizeKB;
  uint64_t length; /* bytes */
};

class nlsCharBuffer : public nlsBuffer {
 public:
  nlsCharBuffer() {}
  explicit nlsCharBuffer(unsigned kb) : nlsBuffer(kb) {}
  int isChar() const override { return 1; }
  /* Appends n bytes of text (n 0: all of it); returns the new length. */
  unsigned long addToBuffer(char* text, unsigned long n) override;
  /* Appends the multibyte form of n wide characters (n 0: all of them). */
  unsigned long addToBuffer(wchar_t* text, unsigned long n);
};

class nlsWcharBuffer : public nlsBuffer {
 public:
  nlsWcharBuffer() {}
  explicit nlsWcharBuffer(unsigned kb) : nlsBuffer(kb) {}
  int isChar() const override { return 0; }
  /* Appends the wide form of n bytes of text (n 0: all of it); returns the
     new length in bytes. */
  unsigned long addToBuffer(char* text, unsigned long n) override;
  unsigned long addToBuffer(wchar_t* text, unsigned long n);
  wchar_t* getWBuffer() { return reinterpret_cast<wchar_t*>(buffer); }
};

/* Text-building operations. The result is allocated with calloc and belongs to
   the caller; NULL when the message has no text. */
int nlsprintf(char*& out, int msgNum, ...);
int nlsprintf(wchar_t*& out, int msgNum, ...);
int nlvsprintf(char*& out, int msgNum, va_list args);
int nlvsprintf(wchar_t*& out, int msgNum, va_list args);
char* nlMessage(char*& out, int msgNum, ...);
wchar_t* nlMessage(wchar_t*& out, int msgNum, ...);
char* nlEngMessage(char*& out, int msgNum, ...);
wchar_t* nlEngMessage(wchar_t*& out, int msgNum, ...);
int nlEngsprintf(char*& out, int msgNum, ...);
int nlEngsprintf(wchar_t*& out, int msgNum, ...);
int nlEngvsprintf(char*& out, int msgNum, va_list args);
int nlEngvsprintf(wchar_t*& out, int msgNum, va_list args);

/* Printing: always 0. */
int nlprintf(int msgNum, ...);
int nlvfprintf(FILE* stream, int msgNum, va_list inserts);
int nlfprintf(FILE* stream, int msgNum, ...);

/* Wide string or character field for the wide formatter: width wide
   characters of blanks with the value at the right end (left with a '-'
   flag); precision not 0 limits the characters of a string. At most room wide
   characters are written, the terminator included. */
void ParseFmt(char* conversion, wchar_t* dst, unsigned width, unsigned precision, wchar_t* value,
              size_t room);
/* Replaces every wide character without a multibyte form by '_'. */
void scrubChars(wchar_t* text);

#endif
