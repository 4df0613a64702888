-- Indexes of the login path and the message boxes: accounts by department,
-- customer records and subscriptions by account, the login log by account,
-- a room's boxes by account.
CREATE INDEX IF NOT EXISTS t_operator_dept ON t_operator (DeptID, Type);
CREATE INDEX IF NOT EXISTS t_customer_oper ON t_customer (OperID);
CREATE INDEX IF NOT EXISTS t_userrel_cust ON t_userrel (custid);
CREATE INDEX IF NOT EXISTS t_login_log_oper ON t_login_log (operid);
CREATE INDEX IF NOT EXISTS svc_box_room ON svc_box (RoomID, OperID);
