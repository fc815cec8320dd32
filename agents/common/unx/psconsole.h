/* Console routines of the utilities: answers and prompts, paging, screen
   size and clearing, waiting for Enter, and byte counts as text. */
#ifndef KYX_AGENTS_COMMON_UNX_PSCONSOLE_H
#define KYX_AGENTS_COMMON_UNX_PSCONSOLE_H

#include <functional>

#include <csignal>
#include <cstdint>

/* Set to 1 by Catch; cleared before each wait for keys. */
extern volatile sig_atomic_t intrupt;
/* Interrupt handler of the waits for keys: sets intrupt. */
void Catch(int signal);

/* Reads one answer line from standard input: the final newline removed,
   leading blanks skipped, at most len - 1 characters into dst, which is
   always terminated. End of input gives an empty answer. */
void ReadAnswer(char* dst, int len);

/* Reads one whole answer line, however long, as ReadAnswer does; 1 when
   the answer fits in len - 1 characters, else 0 with dst empty: the line
   is refused whole and none of it is read as a further answer. */
int ReadWholeAnswer(char* dst, int len);

/* Asks until the answer suits the response letters of message msgNum:
   1..n the position of the letter answered; 256 + the character code of an
   answer accepted by '*'; 0 or a negative number the negated number accepted
   by '#'. At the end of input, and for a message without response letters,
   the prompt ends with 0 (no answer). */
int CheckResp(unsigned msgNum);

/* The yes/no question: 1 for yes, else 0. */
int PromptYN();

/* Decimal text to number: 0 when the whole text is a non-negative number that
   fits; non-zero for an empty text, trailing characters, a negative number or
   an overflow. */
int Num2Int(char* str, uint64_t* value);

/* Prints message msgNum with its inserts, one screen page at a time;
   *lineCounter is the caller's and is kept across calls. */
void printMsgToScreen(unsigned* lineCounter, short msgNum, ...);

/* The size as a 10-column text with a binary unit, e.g. "    9.76KB";
   out (outLen bytes) is always terminated. */
void formatSizeInBytesToString(uint64_t size, char* out, uint64_t outLen);

/* Usable screen size: rows and columns less one; 23 x 1024 when standard
   output is a file or pipe, 23 x 79 when the size is not known. */
void psGetScreenSize(unsigned* rows, unsigned* cols);

/* Clears the screen with "tput clear" when standard output is a terminal and
   TERM is set; otherwise nothing. */
void psClearScrn();

/* Waits for Enter on the terminal with echo off; 0, or 419 when the terminal
   cannot be used. An interrupt during the wait is raised again afterwards. */
int psWaitForEnterKey();

/* What a terminal read came to. */
enum { PS_TTY_OK = 0, PS_TTY_NO_TERMINAL, PS_TTY_NO_STATE, PS_TTY_NO_QUIET, PS_TTY_NOT_RESTORED };

/* The one terminal reader: opens "/dev/tty", catches SIGINT (intrupt),
   switches echo off and hands each character read to take until take returns
   false, the input ends or an interrupt comes; then restores the terminal and
   the previous SIGINT action, and raises an interrupt that came, so that the
   program's own handling runs with the terminal restored. With traced set the
   failures and the re-raise are traced under TR_FILEOPS. */
int psReadTty(const std::function<bool(char)>& take, bool traced);

/* The wait of psWaitForEnterKey for any of keys (NULL: the Enter key), the
   trace lines naming fn; *hit receives the key, 0 at the end of input or
   after an interrupt. */
int psWaitForKeysOnTty(const char* fn, const char* keys, char* hit);

/* 1 when standard output is a regular file or a pipe, else 0. */
int psIsStdoutRedirected();

#endif
