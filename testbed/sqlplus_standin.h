// Environment variables that steer the `sqlplus` stand-in (testbed/sqlplus_standin.cpp).
//
// The stand-in is installed as <KYX_TEST_ORACLE_HOME>/bin/sqlplus (see testbed/testbed_config.h).
// A test sets these variables in the environment of the process that starts the tool; unset
// variables take the defaults given here. Every value is read once at start.
#ifndef KYX_TESTBED_SQLPLUS_STANDIN_H
#define KYX_TESTBED_SQLPLUS_STANDIN_H

// How the tool answers:
//   "run"     (default) run the script: log on, execute its statements, answer the queries
//   "empty"   print nothing
//   "text"    print KYX_SQLPLUS_TEXT (default "no rows selected")
//   "autherr" print the size on line 1 and empty lines up to line KYX_SQLPLUS_LINE (default 1),
//             there an authorisation error (KYX_SQLPLUS_TEXT, default
//             "ORA-01017: invalid username/password; logon denied"), then the prompt
//             "Enter user-name: " without a newline, and wait
//   "prompt"  print "Enter password: " without a newline and wait
// In the texts a backslash followed by 'n' stands for a newline.
#define SQLPLUS_ENV_MODE "KYX_SQLPLUS_MODE"
#define SQLPLUS_ENV_TEXT "KYX_SQLPLUS_TEXT"
#define SQLPLUS_ENV_LINE "KYX_SQLPLUS_LINE"

// The answer of "select trim(sum(bytes)) from dba_data_files;" (default "104857600").
#define SQLPLUS_ENV_SIZE "KYX_SQLPLUS_SIZE"

// Milliseconds to sleep before any output (a slow answer); default 0.
#define SQLPLUS_ENV_DELAY_MS "KYX_SQLPLUS_DELAY_MS"

// Seconds that "wait" lasts in the modes that wait (default 300); the tool then exits 1.
#define SQLPLUS_ENV_WAIT_S "KYX_SQLPLUS_WAIT_S"

// Exit status of a script that ends with "exit" or "quit" (default 0).
#define SQLPLUS_ENV_STATUS "KYX_SQLPLUS_STATUS"

// When set, the script's first line must equal this text exactly; otherwise any line of the form
// "/ as sysdba" or "user/password@connect" (connect may be empty) logs on. A refused logon prints
// "ORA-01017: invalid username/password; logon denied" and, without -L, the prompt
// "Enter user-name: " and waits; with -L it exits 1.
#define SQLPLUS_ENV_LOGON "KYX_SQLPLUS_LOGON"

// File with the rows of the backup-piece views: one row a line, the handle exactly as stored
// (its bytes, blanks and commas included), optionally followed by one blank or tab and the
// completion time "M/D/YYYY[:hh:mi:ss]" as the row's last word. A row with a time is returned
// only when it lies within the query's completion_time range, if the query has one. The queries
// may select handle, rawtohex(utl_raw.cast_to_raw(handle)) (the handle's bytes in upper-case
// hexadecimal), count(*) or 'text' || count(*). KYX_SQLPLUS_ROWS_NOCATALOG, when set, serves
// v$backup_piece instead (otherwise both views share KYX_SQLPLUS_ROWS). A missing variable
// means no rows.
#define SQLPLUS_ENV_ROWS "KYX_SQLPLUS_ROWS"
#define SQLPLUS_ENV_ROWS_NOCATALOG "KYX_SQLPLUS_ROWS_NOCATALOG"

// When set, the backup-piece queries fail with this error text (such as "ORA-00942: table or
// view does not exist"), printed after "ERROR at line 1:"; the tool goes on with the script.
// KYX_SQLPLUS_SQLERROR_USER, when set, limits the failure to the runs whose logon line names
// this user.
#define SQLPLUS_ENV_SQLERROR "KYX_SQLPLUS_SQLERROR"
#define SQLPLUS_ENV_SQLERROR_USER "KYX_SQLPLUS_SQLERROR_USER"

// Bytes that the device of the spool file holds (default unlimited): what a spool gets beyond
// them is lost, as on a full disk, and the tool still ends with the script's status.
#define SQLPLUS_ENV_SPOOL_BYTES "KYX_SQLPLUS_SPOOL_BYTES"

// When set, KYX_SQLPLUS_MODE and KYX_SQLPLUS_SPOOL_BYTES hold only for the runs whose logon line
// names this user; the others run their script.
#define SQLPLUS_ENV_FAULT_USER "KYX_SQLPLUS_FAULT_USER"

// Read as the real tool reads them: NLS_LANG ("language_territory.charset"; the output is ASCII,
// each other character '?', unless the character set is AL32UTF8 or UTF8) and the login profile
// "login.sql" of the working directory, run after the logon.

// Directory in which every run records itself, named by its process id:
//   <pid>.args  the arguments, argv[0] first, one a line
//   <pid>.sql   the script's bytes as read
//   <pid>.info  "key=value" lines: script (the path read), script_mode (octal permission bits,
//               or "none" when it is not a regular file), stdin (what descriptor 0 is),
//               fds (descriptors open besides 0, 1 and 2, comma-separated), cwd, result
//   calls       one line per run, its process id, appended at start
#define SQLPLUS_ENV_RECORD "KYX_SQLPLUS_RECORD"

#endif
