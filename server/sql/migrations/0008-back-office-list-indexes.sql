-- The back office's other lists read a page at a time in their own order:
-- the follow-up report newest first, the account list by registration, the
-- top-up log newest first (the number breaks ties).
CREATE INDEX IF NOT EXISTS t_custtrace_date ON t_custtrace (tracedate, No);
CREATE INDEX IF NOT EXISTS t_operator_regdate ON t_operator (RegDate, DeptID, OperID);
CREATE INDEX IF NOT EXISTS t_smsmanage_operator_date ON T_SmsManage_Operator (IDate, PID);
