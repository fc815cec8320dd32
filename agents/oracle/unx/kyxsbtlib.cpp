/* libkyxsbt.so: the entry points and everything behind them come from the
   common library; nothing runs when the library is loaded. */
#include "agents/oracle/common/kyxosbt.h"
