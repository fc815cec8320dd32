/* The configuration utility kyxoconf: its help screen, its five reports and
   the platform side of the library's version query. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOCONF_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOCONF_H

#include <cstdint>

#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/utility/kyxoparse.h"

/* Result of kyxoShowEnv when the -OUTfile file cannot be opened. */
enum : int16_t { KYXO_RC_OUTFILE = 6 };

/* The help screen. */
void utConfHelp();

/* SHOWENVironment: library version, server, agent set-up; appended to the
   -OUTfile file too when one was given. 0 (also when the sign-on failed),
   6, or the API code of a failed option or session query. */
int16_t kyxoShowEnv(orcObj_t* ctx, kyxoOptionsInfo_t& options);
/* SHOWCLIOPtions: the local client options; always 0. */
int16_t kyxoShowCliOpts(orcObj_t* ctx, kyxoOptionsInfo_t& options);
/* SHOWSESSOPtions: the options of a signed-on session; 0 or the sign-on code. */
int16_t kyxoShowSessOpts(orcObj_t* ctx, kyxoOptionsInfo_t& options);
/* SHOWSESSINFO: what the server reports of the session; the sign-on code, or
   the session information query's code. */
int16_t kyxoShowSessInfo(orcObj_t* ctx, kyxoOptionsInfo_t& options);
/* SHOWVERsions: library, API and server versions; the sign-on code, or the
   session information query's code. */
int16_t kyxoShowVersions(orcObj_t* ctx, kyxoOptionsInfo_t& options);

/* The library is linked: the handle is 0; returns 0. */
int16_t psOpenLibHandle(int* handle);
/* Fills version through libkyxsbt's kyxoQueryVersion; returns 0. */
int16_t pscallKYXOQueryVersion(int handle, kyxoVersion_t* version);

#endif
