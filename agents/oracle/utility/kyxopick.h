/* The full-screen pick list in which the user marks server objects: one
   screen a page, one typed answer a screen. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOPICK_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOPICK_H

#include "agents/oracle/utility/kyxovyr.h"

enum {
  PK_RC_CANCEL = 300,       /* cancelled, empty list, or the screen is too small */
  PK_MAX_HOFFSET = 1054,    /* the farthest sideways scroll */
  PK_ANSWER_SIZE = 255,
  PK_ROW_SIZE = 4096        /* room of one row text */
};

/* 0 when the user confirms with O; 300 otherwise. */
int pkPickHandler(utVyrList_t* list);
/* Unmarks every entry; the number of entries. */
unsigned pkInitEntries(utVyrList_t* list);
/* Draws one screen; the number of entry rows drawn. */
int DisplayList(utVyrList_t* list, int first, unsigned rows, unsigned cols, int hOffset,
                int count);
/* The row text of entry n (1-based) into row (PK_ROW_SIZE bytes); 1 when
   the entry is marked. */
int pkFormatEntry(utVyrList_t* list, char* row, unsigned count, unsigned n);
/* mode 0 unmarks, 1 marks, 2 toggles entry n; other numbers are ignored. */
void pkHighlightEntry(utVyrList_t* list, unsigned n, unsigned count, int mode);
/* The window of src from offset on, at most width characters, into dst (at
   least width + 1 bytes); a single blank when src is shorter than offset. */
void FitStringToScreenSize(char* dst, char* src, int offset, int width);
/* Applies a selection answer: numbers toggle, "a:b+" marks, "a:b-" unmarks. */
void ProcessAnswer(utVyrList_t* list, char* answer, int count);
/* The n-th element (the first for n below 2), NULL past the end. */
void gotoListElement(utVyrList_t* list, utVyrObj_s** out, int n);

#endif
