/* Message catalogs: catalog start and stop, message lookup and the two caches.

   A catalog text is: a three-letter prefix, the message number (four digits),
   a severity letter (Z T R K I W E S L, or M for a message never shown), one
   blank, the body, and optionally 0x12 followed by response letters within the
   last 15 bytes. The body is a plain printf format after the byte 0x01, or a
   compiled insert table after the byte 0x10; 0x10 stands for a NUL. */
#ifndef KYX_COMMON_NLS_NLSCAT_H
#define KYX_COMMON_NLS_NLSCAT_H

#include <cstddef>
#include <cstdint>

#include "common/nls/nlsobj.h"

struct MutexDesc;

/* One cached message. */
struct nlsMsg {
  nlsMsg* next;
  nlsMsg* prev;
  uint16_t number;
  uint8_t severity;
  char response[16];
  char text[1]; /* allocated with the text's room */
};

enum : uint8_t { NLS_SEV_NONE = 255 };

#define NLS_ENGLISH_DIR "EN_US"
#define NLS_DEFAULT_CATALOG "qelclientV3.cat"
#define NLS_BODY_PLAIN '\x01'
#define NLS_BODY_TABLE '\x10'
#define NLS_RESPONSE_MARK '\x12'

/* Kept once the catalogs are started; NULL while they are not. */
extern MutexDesc* nls_mutex;

MutexDesc* nlInitMutex();
void nlDestroyMutex();

/* Take and give back nls_mutex (nested). nlsUnlock, when it releases the
   outermost hold of the thread, passes on the messages held back meanwhile. */
int nlsLock();
int nlsUnlock();

void ReplacePseudoNull(char* text);

int nlresponse(int number, char* letters);
uint8_t nlGetMsgSev(int number);
/* out must hold NLS_MSGBUF_SIZE bytes. */
void nlapimsg(int number, char* out, uint8_t english);

/* Severity of a catalog letter, NLS_SEV_NONE for M, -1 for a letter not in the
   table. */
int nlsSeverityOfLetter(char letter);

/* Checks a loaded body (after the pseudo-NULs are replaced) of len bytes: the
   plain format holds only well-formed conversions (no %n, no positional
   arguments); the compiled table has N at most 15, an order list that is a
   permutation, descriptors with at most two '*' values whose conversion letter
   fits the value type, and every descriptor and segment inside the text.
   Returns 1 when the body may be used as a format. */
int nlsBodyIsValid(const char* body, size_t len);

/* One printf conversion of a message body, starting at its '%'. */
struct nlsConv {
  size_t len;  /* bytes from the '%' through the letter */
  int stars;   /* '*' width and precision values before the value */
  char cls;    /* argument class as below; 0 for none (%% and %m) */
  char letter; /* the conversion letter */
  int mod;     /* length modifier: 0 none, 1 h or hh, 2 l, 3 64-bit (ll q j z t), 4 L */
};

/* Reads the conversion at p; false when it is not well formed or not allowed
   in a message body (%n, positional arguments, an unknown letter). */
bool nlsParseConv(const char* p, nlsConv& c);

/* The conversion letters of a plain body in order, each as its argument class:
   's' narrow text, 'S' wide text, 'd' 32-bit integer or character,
   'l' 64-bit integer, 'f' double, 'p' pointer; a '*' adds a 'd' before the
   value. Returns the number of classes written (at most room-1), -1 when the
   body is not a valid plain format. */
int nlsPlainArgClasses(const char* body, char* classes, size_t room);

#endif
