/* Return codes shared across the runtime and the agent. 0 is success. */
#ifndef KYX_COMMON_UT_RCODES_H
#define KYX_COMMON_UT_RCODES_H

enum : int {
  RC_OK = 0,
  RC_NO_MEMORY = 102,       /* no memory; also any other lock failure */
  RC_NOT_FOUND = 104,       /* missing file, device, link, API library or function */
  RC_INVALID_ARG = 109,     /* invalid or null argument */
  RC_GENERAL_FAILURE = 131, /* general failure; failed condition wait */
  RC_UNEXPECTED = 419,      /* unexpected failure of a system or set-up call */
  RC_NLS_INIT_FAILED = 610, /* catalog start failed */
  RC_BUSY = 932,
  RC_DEADLOCK = 936,
  RC_TIMEOUT = 964
};

#endif
