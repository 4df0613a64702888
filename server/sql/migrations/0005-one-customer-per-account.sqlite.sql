-- One customer record per account: the customer list, the login log and the
-- adviser lookup find a customer through its account. Several records of one
-- account are listed and the step is refused until one record per account is
-- left (move the follow-ups of the others to it, then delete them).
SELECT 'several customer records use one account: ' || group_concat(d.account || ' (records ' || d.nos || ')', '; ')
  FROM (SELECT lower(OperID) AS account, group_concat(No, ', ') AS nos FROM t_customer WHERE OperID IS NOT NULL
         GROUP BY lower(OperID) HAVING count(*) > 1 ORDER BY 1) d;
CREATE UNIQUE INDEX IF NOT EXISTS t_customer_operid_ci ON t_customer (lower(OperID));
-- A customer's own account belongs to the department of its customer record
-- (earlier versions of the back office moved only the record when it gave the
-- customer an owner of another department).
UPDATE t_operator SET DeptID = (SELECT c.DeptID FROM t_customer c WHERE lower(c.OperID) = lower(t_operator.OperID))
 WHERE Type = 1 AND EXISTS (SELECT 1 FROM t_customer c WHERE lower(c.OperID) = lower(t_operator.OperID)
                              AND coalesce(c.DeptID, '') <> '' AND c.DeptID IS NOT t_operator.DeptID);
