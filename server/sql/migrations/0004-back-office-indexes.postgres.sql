-- Back-office indexes: follow-ups by customer, customers by owner, logins by
-- account and by day, subscriptions by expert; account IDs unique without
-- regard to case. Accounts whose IDs differ only in case are listed and the
-- step is refused until they are renamed.
SELECT 'several accounts have one ID when case is ignored: ' || string_agg(ids, '; ' ORDER BY ids)
  FROM (SELECT string_agg(OperID, ', ' ORDER BY OperID) AS ids FROM t_operator WHERE OperID IS NOT NULL
         GROUP BY lower(OperID) HAVING count(*) > 1) d;
DROP INDEX IF EXISTS t_login_log_oper;
CREATE INDEX t_login_log_oper ON t_login_log (operid, UpLoginDate);
CREATE INDEX IF NOT EXISTS t_custtrace_cust ON t_custtrace (CustNo, tracedate);
CREATE INDEX IF NOT EXISTS t_customer_boper ON t_customer (BOperID);
CREATE INDEX IF NOT EXISTS t_login_log_date ON t_login_log (UpLoginDate, operid);
CREATE INDEX IF NOT EXISTS t_userrel_expert ON t_userrel (expertid);
CREATE UNIQUE INDEX IF NOT EXISTS t_operator_operid_ci ON t_operator (lower(OperID));

-- The back office's own role: the client's [Database] account is a login role
-- made a member of kirune_backoffice (CREATE ROLE zentavo LOGIN PASSWORD '...'
-- IN ROLE kirune_backoffice). It may read and write the back-office tables,
-- never the service's svc_* tables, and may write but never read the password
-- column of t_operator. Created only when the schema's owner may create roles.
DO $$
DECLARE
  bo_tables TEXT[] := ARRAY['t_operator', 't_opertype', 't_dept', 't_belong', 't_customer', 't_custtrace', 't_expert',
                            't_userrel', 't_goods', 't_deptservice', 't_writer', 't_pubtype', 't_smsmanage_dept',
                            't_smsmanage_operator', 't_login_log', 't_chatroom']
  ; t TEXT
  ; s TEXT; BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kirune_backoffice') THEN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = current_user AND (rolsuper OR rolcreaterole)) THEN
      RAISE NOTICE 'role kirune_backoffice not created: the schema owner may not create roles'
      ; RETURN
    ; END IF
    -- Another database of the same server may be creating it at this moment.
    ; BEGIN CREATE ROLE kirune_backoffice NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END
  ; END IF
  ; EXECUTE format('GRANT USAGE ON SCHEMA %I TO kirune_backoffice', current_schema())
  ; FOREACH t IN ARRAY bo_tables LOOP
    IF t = 't_operator' THEN
      EXECUTE 'GRANT SELECT (OperID, OperName, OperSex, Type, EnumModule, DeptID, Notes, Mobile1, UseFlag, IBTeach, SmsNum, '
        || 'RegDate, logintimes, LoginDate, UpOperID, IBOperID, VipSDate, VipEDate, BID, BIDAdd, Money, qq) '
        || 'ON t_operator TO kirune_backoffice'
      ; EXECUTE 'GRANT INSERT, UPDATE, DELETE ON t_operator TO kirune_backoffice'
    ; ELSE
      EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %I TO kirune_backoffice', t)
    ; END IF
  ; END LOOP
  ; FOR s IN SELECT pg_get_serial_sequence(c.t, c.col) FROM (VALUES ('t_customer', 'no'), ('t_custtrace', 'no'),
              ('t_expert', 'no'), ('t_writer', 'pid'), ('t_smsmanage_dept', 'pid'), ('t_smsmanage_operator', 'pid'),
              ('t_login_log', 'id'), ('t_chatroom', 'roomid')) AS c(t, col) LOOP
    EXECUTE format('GRANT USAGE, SELECT ON SEQUENCE %s TO kirune_backoffice', s)
  ; END LOOP
; END
$$;
