-- Back-office indexes: follow-ups by customer, customers by owner, logins by
-- account and by day, subscriptions by expert; account IDs unique without
-- regard to case. Accounts whose IDs differ only in case are listed and the
-- step is refused until they are renamed.
SELECT 'several accounts have one ID when case is ignored: ' || group_concat(ids, '; ')
  FROM (SELECT group_concat(OperID, ', ') AS ids FROM t_operator WHERE OperID IS NOT NULL
         GROUP BY lower(OperID) HAVING count(*) > 1);
DROP INDEX IF EXISTS t_login_log_oper;
CREATE INDEX t_login_log_oper ON t_login_log (operid, UpLoginDate);
CREATE INDEX IF NOT EXISTS t_custtrace_cust ON t_custtrace (CustNo, tracedate);
CREATE INDEX IF NOT EXISTS t_customer_boper ON t_customer (BOperID);
CREATE INDEX IF NOT EXISTS t_login_log_date ON t_login_log (UpLoginDate, operid);
CREATE INDEX IF NOT EXISTS t_userrel_expert ON t_userrel (expertid);
CREATE UNIQUE INDEX IF NOT EXISTS t_operator_operid_ci ON t_operator (lower(OperID));
