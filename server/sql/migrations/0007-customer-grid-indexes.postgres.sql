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
-- Prefix search of the grid's search box, without regard to case.
CREATE INDEX IF NOT EXISTS t_customer_custname_prefix ON t_customer (lower(CustName) text_pattern_ops);
CREATE INDEX IF NOT EXISTS t_customer_mobile1_prefix ON t_customer (lower(Mobile1) text_pattern_ops);
CREATE INDEX IF NOT EXISTS t_customer_operid_prefix ON t_customer (lower(OperID) text_pattern_ops);
CREATE INDEX IF NOT EXISTS t_customer_qq_prefix ON t_customer (lower(qq) text_pattern_ops);
