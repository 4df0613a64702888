-- Each account's total time on line in minutes (lower-case ID), kept as a
-- running sum at each logout instead of summed over the login log at each
-- login. Filled once from the login log; a table the service already made
-- and filled is left as it is.
CREATE TABLE IF NOT EXISTS svc_online_total (OperID VARCHAR(6) PRIMARY KEY, Minutes INTEGER NOT NULL DEFAULT 0);
INSERT INTO svc_online_total (OperID, Minutes)
  SELECT lower(operid), SUM(COALESCE(OnLineTimes, 0)) FROM t_login_log
   WHERE operid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM svc_online_total)
   GROUP BY lower(operid);
