/* Password entry on the terminal with echo off, the dialogue for the current
   and new storage-server password, and the PASSWord command. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOPSWD_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOPSWD_H

#include <cstdint>

#include "agents/common/unx/psconsole.h" /* intrupt, Catch */
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/utility/kyxoparse.h"

/* Reads one line from /dev/tty with echo off, at most size - 1 characters
   kept (the rest of the line is dropped); the length, 0 for an empty line,
   -1 when the terminal cannot be used. An interrupt ends the read and is
   raised again once the terminal is restored. */
int16_t readPass(char* buffer, int size);

/* Asks for the current, the new and the confirmed password (at most 64
   characters each; three attempts at the confirmation). 0 when confirmed,
   else -1. Each buffer holds at least 65 bytes. */
int16_t getPwInput(char* oldPw, char* newPw, char* confirmPw);

/* Installs handler for sig with an empty mask and no flags; sigaction's
   result. */
int install_sig_handler(int sig, void (*handler)(int));

/* The PASSWord command: signs on with the current password, changes it on
   the server and, with the agent password file, stores the new one there.
   0 (also when only the file could not be written), -1, 2521, 2620, 2621,
   or the server's code. */
int16_t pskyxoPassWord(orcObj_t* ctx, kyxoOptionsInfo_t& options);

#endif
