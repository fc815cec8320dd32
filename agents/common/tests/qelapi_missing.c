/* A client API library that lacks qelQueryApiVersion, the 30th name of the
   binding table; the binding must refuse it as a whole. */
#define F(n) int qel##n(void) { return 0; }
F(BeginGetData) F(BeginQuery) F(BeginTxn) F(BindMC) F(ChangePW) F(CleanUp) F(CreateDesKeyEx)
F(DecryptEx) F(DeleteAccess) F(DeleteFS) F(DeleteObj) F(EncryptEx) F(EndGetData)
F(EndGetDataEx) F(EndGetObj) F(EndQuery) F(EndSendObj) F(EndSendObjEx) F(EndTxn) F(EndTxnEx)
F(GetData) F(GetNextQObj) F(GetObj) F(GroupHandler) F(Init) F(InitEx) F(LogEventEx)
F(LogMessage) F(QueryAccess) F(QueryApiVersionEx) F(QueryCliOptions)
F(QuerySessInfo) F(QuerySessOptions) F(RegisterFS) F(RenameObj) F(RCMsg) F(RCMsgEx)
F(SetAccess) F(SendData) F(SendObj) F(SetUp) F(Terminate) F(UpdateFS) F(UpdateObj)
