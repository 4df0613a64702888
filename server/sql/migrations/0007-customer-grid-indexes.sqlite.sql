-- The customer grid reads a page at a time in its order: owners by
-- department, each owner's customers newest first; a title click sorts by
-- one column (the customer number breaks ties).
CREATE INDEX IF NOT EXISTS t_operator_dept_oper ON t_operator (DeptID, OperID);
CREATE INDEX IF NOT EXISTS t_customer_boper_reg ON t_customer (BOperID, RegDate DESC, No DESC);
CREATE INDEX IF NOT EXISTS t_customer_regdate ON t_customer (RegDate, No);
CREATE INDEX IF NOT EXISTS t_customer_custname ON t_customer (CustName, No);
CREATE INDEX IF NOT EXISTS t_customer_mobile1 ON t_customer (Mobile1, No);
CREATE INDEX IF NOT EXISTS t_customer_moneys ON t_customer (Moneys, No);
CREATE INDEX IF NOT EXISTS t_customer_opendate ON t_customer (OpenDate, No);
