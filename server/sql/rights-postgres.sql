-- Back-office rights kept by the central database itself (PostgreSQL).
--
-- Every staff account (any type but 1, customer) gets a database login of its
-- own, named <database>_<account> in lower case, a member of the group role
-- kirune_staff. Row-level security and column privileges give such a login
-- exactly what the back office's windows give that account; quota top-ups and
-- passwords go through the functions below, which check the caller first.
-- The logins are kept in step with t_operator by a trigger: creating, barring
-- (UseFlag 0), retyping, renaming and deleting an account, and every change of
-- its password (the login's password is derived from the stored PBKDF2 hash,
-- so the database never sees the clear password).
--
-- The one shared role of earlier installations (a member of
-- kirune_backoffice) keeps its rights. The owner of the tables (the service's
-- role) is not bound by row-level security.
--
-- Applied after schema-postgres.sql by the service when it creates the schema
-- (and its role may create roles), or to an existing database by
-- scripts/db-staff-logins. Runs as one transaction; safe to run again.

SELECT set_config('search_path', quote_ident(current_schema()) || ', pg_temp', true),
       set_config('client_min_messages', 'warning', true);

-- The group roles are cluster-wide: another database on the same server may
-- be creating them at the same moment.
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kirune_staff') THEN
    BEGIN
      CREATE ROLE kirune_staff NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kirune_backoffice') THEN
    BEGIN
      CREATE ROLE kirune_backoffice NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
  END IF;
END
$$;

-- Which login belongs to which account.
CREATE TABLE IF NOT EXISTS bo_staff_login (OperID VARCHAR(6) PRIMARY KEY, RolName NAME NOT NULL UNIQUE);
REVOKE ALL ON bo_staff_login FROM PUBLIC;

-- ------------------------------------------------------------ who is working
-- The account of the session's login, while the account may log in.
CREATE OR REPLACE FUNCTION bo_uid() RETURNS TEXT
LANGUAGE sql STABLE PARALLEL SAFE SECURITY DEFINER SET search_path FROM CURRENT AS $$
  SELECT o.OperID::text FROM bo_staff_login l JOIN t_operator o ON o.OperID = l.OperID
  WHERE l.RolName = session_user AND o.UseFlag = 1 AND o.Type <> 1
$$;

CREATE OR REPLACE FUNCTION bo_utype() RETURNS INTEGER
LANGUAGE sql STABLE PARALLEL SAFE SECURITY DEFINER SET search_path FROM CURRENT AS $$
  SELECT o.Type FROM bo_staff_login l JOIN t_operator o ON o.OperID = l.OperID
  WHERE l.RolName = session_user AND o.UseFlag = 1 AND o.Type <> 1
$$;

-- The department; the administrator (type 99) has none.
CREATE OR REPLACE FUNCTION bo_udept() RETURNS TEXT
LANGUAGE sql STABLE PARALLEL SAFE SECURITY DEFINER SET search_path FROM CURRENT AS $$
  SELECT CASE WHEN o.Type = 99 THEN '' ELSE coalesce(o.DeptID, '') END FROM bo_staff_login l
  JOIN t_operator o ON o.OperID = l.OperID
  WHERE l.RolName = session_user AND o.UseFlag = 1 AND o.Type <> 1
$$;

-- True when the account's module list holds the code (the administrator holds every module).
CREATE OR REPLACE FUNCTION bo_has_module(code INTEGER) RETURNS BOOLEAN
LANGUAGE sql STABLE PARALLEL SAFE SECURITY DEFINER SET search_path FROM CURRENT AS $$
  SELECT coalesce((SELECT o.Type = 99 OR EXISTS (SELECT 1 FROM unnest(string_to_array(coalesce(o.EnumModule, ''), ',')) m
                                                 WHERE trim(m) = code::text)
                   FROM bo_staff_login l JOIN t_operator o ON o.OperID = l.OperID
                   WHERE l.RolName = session_user AND o.UseFlag = 1 AND o.Type <> 1), false)
$$;

-- True when the session is a staff login (the checks of the triggers apply).
CREATE OR REPLACE FUNCTION bo_staff_session() RETURNS BOOLEAN
LANGUAGE sql STABLE SECURITY DEFINER SET search_path FROM CURRENT AS $$
  SELECT EXISTS (SELECT 1 FROM bo_staff_login WHERE RolName = session_user)
$$;

-- True when the account still owns customers (seen without the caller's scope).
CREATE OR REPLACE FUNCTION bo_owns_customers(account TEXT) RETURNS BOOLEAN
LANGUAGE sql STABLE PARALLEL SAFE SECURITY DEFINER SET search_path FROM CURRENT AS $$
  SELECT EXISTS (SELECT 1 FROM t_customer WHERE lower(BOperID) = lower(account))
$$;

-- True when an account of that ID exists in any department (new IDs are unique).
CREATE OR REPLACE FUNCTION bo_account_exists(account TEXT) RETURNS BOOLEAN
LANGUAGE sql STABLE SECURITY DEFINER SET search_path FROM CURRENT AS $$
  SELECT EXISTS (SELECT 1 FROM t_operator WHERE lower(OperID) = lower(account))
$$;

-- The customer accounts the caller may give a customer record (the account
-- pick list of the customer form, and the check of every new or changed
-- record): customer accounts of the caller's department (any department for
-- the administrator) that no customer record uses yet, the records of every
-- department counted. Given an account, that one only, when it qualifies.
-- For customer-service staff and the administrator, who add customers.
CREATE OR REPLACE FUNCTION bo_free_customer_accounts(account TEXT DEFAULT NULL) RETURNS SETOF TEXT
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path FROM CURRENT ROWS 100 AS $$
DECLARE
  t INTEGER := bo_utype();
  d TEXT := bo_udept();
BEGIN
  IF coalesce(t, 0) NOT IN (3, 99) THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  RETURN QUERY SELECT a.OperID::text FROM t_operator a
    WHERE a.Type = 1 AND (t = 99 OR a.DeptID = d) AND (account IS NULL OR lower(a.OperID) = lower(account))
      AND NOT EXISTS (SELECT 1 FROM t_customer c WHERE lower(c.OperID) = lower(a.OperID));
END
$$;

-- True when an account other than `except_account` has this mobile number,
-- in any department (the user window's "用户手机号码有重复！"). Holders of the
-- user window (module 1) only.
CREATE OR REPLACE FUNCTION bo_mobile_taken(mobile TEXT, except_account TEXT) RETURNS BOOLEAN
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
  IF NOT bo_has_module(1) THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  RETURN EXISTS (SELECT 1 FROM t_operator WHERE Mobile1 = mobile AND lower(OperID) <> lower(coalesce(except_account, '')));
END
$$;

-- The accounts whose customers the login sees (as owners): customer service
-- every account of the department; experts and advisers themselves and the
-- accounts whose superior they are, in the department. Read once per
-- statement by the policies (a hashed set), not once per row.
CREATE OR REPLACE FUNCTION bo_visible_owners() RETURNS SETOF TEXT
LANGUAGE sql STABLE PARALLEL SAFE SECURITY DEFINER SET search_path FROM CURRENT ROWS 100 AS $$
  WITH me AS (SELECT bo_uid() AS id, bo_utype() AS t, bo_udept() AS d)
  SELECT b.OperID::text FROM t_operator b, me
  WHERE b.DeptID = me.d AND (me.t = 3 OR (me.t IN (1, 2, 4) AND (b.OperID = me.id OR b.UpOperID = me.id)))
$$;

-- The customers (No) the login sees, for the follow-up policy.
CREATE OR REPLACE FUNCTION bo_visible_customers() RETURNS SETOF INTEGER
LANGUAGE sql STABLE PARALLEL SAFE SECURITY DEFINER SET search_path FROM CURRENT ROWS 1000 AS $$
  SELECT f.No FROM t_customer f WHERE f.BOperID IN (SELECT bo_visible_owners())
$$;

-- A refusal the back office shows as its own message (SQLSTATE KB001).
CREATE OR REPLACE FUNCTION bo_refuse(message TEXT) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION USING ERRCODE = 'KB001', MESSAGE = message;
END
$$;

-- ------------------------------------------------------------ logins
CREATE OR REPLACE FUNCTION bo_role_name(account TEXT) RETURNS TEXT
LANGUAGE sql STABLE SET search_path FROM CURRENT AS $$
  SELECT lower(current_database() || '_' || account)
$$;

CREATE OR REPLACE FUNCTION bo_hmac_sha256(k BYTEA, msg BYTEA) RETURNS BYTEA
LANGUAGE plpgsql IMMUTABLE STRICT SET search_path FROM CURRENT AS $$
DECLARE
  key BYTEA := k;
  ipad BYTEA;
  opad BYTEA;
BEGIN
  IF length(key) > 64 THEN key := sha256(key); END IF;
  key := key || decode(repeat('00', 64 - length(key)), 'hex');
  ipad := key;
  opad := key;
  FOR i IN 0..63 LOOP
    ipad := set_byte(ipad, i, get_byte(key, i) # 54);
    opad := set_byte(opad, i, get_byte(key, i) # 92);
  END LOOP;
  RETURN sha256(opad || sha256(ipad || msg));
END
$$;

-- The login's SCRAM-SHA-256 secret for a stored password hash
-- "pbkdf2-sha256$<iterations>$<salt>$<hash>": the hash is the SCRAM salted
-- password of the same salt and iterations. NULL for any other form.
CREATE OR REPLACE FUNCTION bo_scram_secret(stored TEXT) RETURNS TEXT
LANGUAGE plpgsql IMMUTABLE SET search_path FROM CURRENT AS $$
DECLARE
  parts TEXT[];
  salted BYTEA;
BEGIN
  IF stored IS NULL OR stored !~ '^pbkdf2-sha256\$[0-9]{1,8}\$[A-Za-z0-9+/]+=*\$[A-Za-z0-9+/]+=*$' THEN
    RETURN NULL;
  END IF;
  parts := string_to_array(stored, '$');
  IF parts[2]::int < 1000 THEN RETURN NULL; END IF;
  salted := decode(parts[4], 'base64');
  IF length(salted) <> 32 OR length(decode(parts[3], 'base64')) = 0 THEN RETURN NULL; END IF;
  RETURN 'SCRAM-SHA-256$' || parts[2] || ':' || parts[3] || '$'
         || encode(sha256(bo_hmac_sha256(salted, convert_to('Client Key', 'UTF8'))), 'base64') || ':'
         || encode(bo_hmac_sha256(salted, convert_to('Server Key', 'UTF8')), 'base64');
END
$$;

-- Brings the login of one account in step with its row: none for a missing
-- account or a customer; otherwise a login in kirune_staff that may sign in
-- while UseFlag is 1, and, when set_password, the password of the row. A role
-- of that name that is not a plain member of kirune_staff is never touched.
CREATE OR REPLACE FUNCTION bo_sync_login(account TEXT, set_password BOOLEAN) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT SET password_encryption = 'scram-sha-256' AS $$
DECLARE
  acc RECORD;
  mapped NAME;
  role_name TEXT;
  r RECORD;
  secret TEXT;
BEGIN
  SELECT OperID, Type, UseFlag, password INTO acc FROM t_operator WHERE lower(OperID) = lower(account);
  SELECT RolName INTO mapped FROM bo_staff_login WHERE lower(OperID) = lower(account);
  IF acc IS NULL OR acc.Type = 1 THEN
    IF mapped IS NOT NULL THEN
      DELETE FROM bo_staff_login WHERE RolName = mapped;
      IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = mapped) THEN
        BEGIN
          EXECUTE format('DROP ROLE %I', mapped);
        EXCEPTION WHEN OTHERS THEN
          -- Still in use (its own session, objects it owns): it stays, without rights.
          EXECUTE format('ALTER ROLE %I NOLOGIN PASSWORD NULL', mapped);
          EXECUTE format('REVOKE kirune_staff FROM %I', mapped);
        END;
      END IF;
    END IF;
    RETURN;
  END IF;
  role_name := bo_role_name(acc.OperID);
  IF length(role_name) > 63 THEN
    PERFORM bo_refuse('数据库登录名过长：' || role_name);
  END IF;
  IF mapped IS NOT NULL AND mapped <> role_name AND EXISTS (SELECT 1 FROM pg_roles WHERE rolname = mapped) THEN
    EXECUTE format('ALTER ROLE %I RENAME TO %I', mapped, role_name);
  END IF;
  DELETE FROM bo_staff_login WHERE lower(OperID) = lower(acc.OperID) OR RolName = role_name;
  SELECT rolname, rolsuper OR rolcreaterole OR rolcreatedb OR rolreplication OR rolbypassrls AS strong,
         pg_has_role(oid, 'kirune_staff', 'MEMBER') AS staff
    INTO r FROM pg_roles WHERE rolname = role_name;
  IF r IS NULL THEN
    EXECUTE format('CREATE ROLE %I LOGIN IN ROLE kirune_staff', role_name);
    set_password := true;
  ELSIF r.strong OR (NOT r.staff AND mapped IS NULL) THEN
    PERFORM bo_refuse('数据库中已有同名的其他角色：' || role_name);
  ELSIF NOT r.staff THEN
    EXECUTE format('GRANT kirune_staff TO %I', role_name);
  END IF;
  INSERT INTO bo_staff_login (OperID, RolName) VALUES (acc.OperID, role_name);
  IF coalesce(acc.UseFlag, 0) = 1 THEN
    EXECUTE format('ALTER ROLE %I LOGIN', role_name);
  ELSE
    EXECUTE format('ALTER ROLE %I NOLOGIN', role_name);
  END IF;
  IF set_password THEN
    secret := bo_scram_secret(acc.password);
    IF secret IS NOT NULL THEN
      EXECUTE format('ALTER ROLE %I PASSWORD %L', role_name, secret);
    ELSIF coalesce(acc.password, '') <> '' AND acc.password NOT LIKE 'pbkdf2-sha256$%' THEN
      -- A legacy clear password: the server stores its SCRAM form.
      EXECUTE format('ALTER ROLE %I PASSWORD %L', role_name, acc.password);
    ELSE
      EXECUTE format('ALTER ROLE %I PASSWORD NULL', role_name);
    END IF;
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION bo_operator_synced() RETURNS TRIGGER
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
  IF TG_OP = 'DELETE' THEN
    PERFORM bo_sync_login(OLD.OperID, false);
    RETURN OLD;
  END IF;
  IF TG_OP = 'UPDATE' AND lower(NEW.OperID) <> lower(OLD.OperID) THEN
    UPDATE bo_staff_login SET OperID = NEW.OperID WHERE lower(OperID) = lower(OLD.OperID);
  END IF;
  IF TG_OP = 'INSERT' OR NEW.password IS DISTINCT FROM OLD.password THEN
    PERFORM bo_sync_login(NEW.OperID, true);
  ELSE
    PERFORM bo_sync_login(NEW.OperID, false);
  END IF;
  RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS bo_operator_synced ON t_operator;
CREATE TRIGGER bo_operator_synced AFTER INSERT OR DELETE OR UPDATE OF OperID, Type, UseFlag, password ON t_operator
  FOR EACH ROW EXECUTE FUNCTION bo_operator_synced();

-- Creates the login of every staff account that has none yet, with the
-- account's current password; returns how many were created. For the
-- administrator (scripts/db-staff-logins).
CREATE OR REPLACE FUNCTION bo_create_missing_logins() RETURNS INTEGER
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
  a RECORD;
  n INTEGER := 0;
BEGIN
  FOR a IN SELECT o.OperID FROM t_operator o WHERE o.Type <> 1
           AND NOT EXISTS (SELECT 1 FROM bo_staff_login l WHERE lower(l.OperID) = lower(o.OperID)) ORDER BY o.OperID LOOP
    PERFORM bo_sync_login(a.OperID, true);
    n := n + 1;
  END LOOP;
  RETURN n;
END
$$;

-- ------------------------------------------------------------ passwords
CREATE OR REPLACE FUNCTION bo_check_hash(stored TEXT) RETURNS VOID
LANGUAGE plpgsql IMMUTABLE SET search_path FROM CURRENT AS $$
BEGIN
  IF bo_scram_secret(stored) IS NULL THEN
    PERFORM bo_refuse('密码格式不正确！');
  END IF;
END
$$;

-- The caller's own password (the password dialog): the PBKDF2 form the chat
-- service checks. The login follows. Returns the rows changed (1).
CREATE OR REPLACE FUNCTION bo_change_own_password(stored TEXT) RETURNS INTEGER
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
  me TEXT := bo_uid();
  n INTEGER;
BEGIN
  IF me IS NULL THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  PERFORM bo_check_hash(stored);
  UPDATE t_operator SET password = stored WHERE OperID = me;
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN n;
END
$$;

-- "重置密码": an account the caller manages (user window: module 1; the
-- department's accounts, never an administrator's, unless the caller is one).
CREATE OR REPLACE FUNCTION bo_reset_password(account TEXT, stored TEXT) RETURNS INTEGER
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
  acc RECORD;
  n INTEGER;
BEGIN
  IF NOT bo_has_module(1) THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  SELECT OperID, DeptID, Type INTO acc FROM t_operator WHERE lower(OperID) = lower(account);
  IF acc IS NULL OR (bo_utype() <> 99 AND (acc.DeptID IS DISTINCT FROM bo_udept() OR acc.Type = 99)) THEN
    PERFORM bo_refuse('没有可以修改的记录（记录已不存在或不在您的权限范围内）！');
  END IF;
  PERFORM bo_check_hash(stored);
  UPDATE t_operator SET password = stored WHERE OperID = acc.OperID;
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN n;
END
$$;

-- ------------------------------------------------------------ quotas
-- An account's top-up (new when pid is 0, else a change of that record,
-- administrator only), checked against the department's quota in this
-- transaction: the department row is locked while the top-ups are summed.
CREATE OR REPLACE FUNCTION bo_account_topup(p_pid BIGINT, p_account TEXT, p_quantity INTEGER, p_remark TEXT) RETURNS BIGINT
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
  acc RECORD;
  quota BIGINT;
  used BIGINT;
  old BIGINT := 0;
  id BIGINT := p_pid;
BEGIN
  IF p_quantity IS NULL OR p_quantity <= 0 THEN PERFORM bo_refuse('充值数量必须大于0！'); END IF;
  IF NOT bo_has_module(1) OR (p_pid <> 0 AND bo_utype() <> 99) THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  SELECT OperID, DeptID, Type INTO acc FROM t_operator WHERE lower(OperID) = lower(p_account);
  IF acc IS NULL OR (bo_utype() <> 99 AND (acc.DeptID IS DISTINCT FROM bo_udept() OR acc.Type = 99)) THEN
    PERFORM bo_refuse('没有可以修改的记录（记录已不存在或不在您的权限范围内）！');
  END IF;
  SELECT coalesce(SmsNum, 0) INTO quota FROM T_Dept WHERE DeptID = acc.DeptID FOR UPDATE;
  SELECT coalesce(sum(a.INums), 0) INTO used FROM T_SmsManage_Operator a JOIN t_operator b ON a.IOperID = b.OperID
   WHERE b.DeptID = acc.DeptID;
  IF p_pid <> 0 THEN
    SELECT INums INTO old FROM T_SmsManage_Operator s WHERE s.PID = p_pid AND lower(s.IOperID) = lower(acc.OperID) FOR UPDATE;
    IF NOT FOUND THEN PERFORM bo_refuse('没有可以修改的记录（记录已不存在或不在您的权限范围内）！'); END IF;
  END IF;
  IF used - coalesce(old, 0) + p_quantity > coalesce(quota, 0) THEN PERFORM bo_refuse('可用余额不足，请尽快充值！'); END IF;
  IF p_pid = 0 THEN
    INSERT INTO T_SmsManage_Operator (IDate, IOperID, INums, IRemark) VALUES (localtimestamp(0), acc.OperID, p_quantity, p_remark)
      RETURNING T_SmsManage_Operator.PID INTO id;
  ELSE
    UPDATE T_SmsManage_Operator s SET INums = p_quantity, IRemark = p_remark WHERE s.PID = p_pid;
  END IF;
  UPDATE t_operator SET SmsNum = coalesce(SmsNum, 0) + p_quantity - coalesce(old, 0) WHERE OperID = acc.OperID;
  RETURN id;
END
$$;

-- A department's top-up (department window: module 9; no upper limit).
CREATE OR REPLACE FUNCTION bo_dept_topup(p_pid BIGINT, p_dept TEXT, p_quantity INTEGER, p_remark TEXT) RETURNS BIGINT
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
  old RECORD;
  id BIGINT := p_pid;
  n INTEGER;
BEGIN
  IF NOT bo_has_module(9) THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  IF p_quantity IS NULL OR p_quantity <= 0 THEN PERFORM bo_refuse('充值数量必须大于0！'); END IF;
  IF p_pid = 0 THEN
    UPDATE T_Dept SET SmsNum = coalesce(SmsNum, 0) + p_quantity WHERE DeptID = p_dept;
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n <> 1 THEN PERFORM bo_refuse('没有可以修改的记录（记录已不存在或不在您的权限范围内）！'); END IF;
    INSERT INTO T_SmsManage_Dept (IDate, IDeptID, INums, IRemark) VALUES (localtimestamp(0), p_dept, p_quantity, p_remark)
      RETURNING T_SmsManage_Dept.PID INTO id;
    RETURN id;
  END IF;
  SELECT s.IDeptID, s.INums INTO old FROM T_SmsManage_Dept s WHERE s.PID = p_pid FOR UPDATE;
  IF old IS NULL THEN PERFORM bo_refuse('没有可以修改的记录（记录已不存在或不在您的权限范围内）！'); END IF;
  UPDATE T_SmsManage_Dept s SET INums = p_quantity, IRemark = p_remark WHERE s.PID = p_pid;
  UPDATE T_Dept SET SmsNum = coalesce(SmsNum, 0) + p_quantity - coalesce(old.INums, 0) WHERE DeptID = old.IDeptID;
  RETURN id;
END
$$;

-- ------------------------------------------------------------ checks on changes
-- Accounts: only the administrator changes an account's ID; modules only
-- from the department's list (checked when they or the department change).
CREATE OR REPLACE FUNCTION bo_operator_checked() RETURNS TRIGGER
LANGUAGE plpgsql SET search_path FROM CURRENT AS $$
DECLARE
  dept_modules TEXT;
BEGIN
  IF NOT bo_staff_session() THEN RETURN NEW; END IF;
  IF bo_uid() IS NULL THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  IF TG_OP = 'UPDATE' AND NEW.OperID <> OLD.OperID AND bo_utype() <> 99 THEN
    PERFORM bo_refuse('只有超级管理员可以修改用户账号！');
  END IF;
  IF NEW.Type <> 99 AND (TG_OP = 'INSERT' OR NEW.EnumModule IS DISTINCT FROM OLD.EnumModule
                         OR NEW.DeptID IS DISTINCT FROM OLD.DeptID) THEN
    SELECT DeptEnumModule INTO dept_modules FROM T_Dept WHERE DeptID = NEW.DeptID;
    IF EXISTS (SELECT 1 FROM unnest(string_to_array(coalesce(NEW.EnumModule, ''), ',')) m
               WHERE trim(m) NOT IN ('', '0')
                 AND NOT trim(m) = ANY (SELECT trim(d) FROM unnest(string_to_array(coalesce(dept_modules, ''), ',')) d)) THEN
      PERFORM bo_refuse('只能授予部门已有的模块！');
    END IF;
  END IF;
  RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS bo_operator_checked ON t_operator;
CREATE TRIGGER bo_operator_checked BEFORE INSERT OR UPDATE ON t_operator
  FOR EACH ROW EXECUTE FUNCTION bo_operator_checked();

-- Customers: only customer-service staff and the administrator set a
-- record's account or owner; the owner is a staff account (for customer-
-- service staff one of the department that is not an administrator) and the
-- account a customer account (of the department, unless the administrator)
-- that no other customer record uses.
CREATE OR REPLACE FUNCTION bo_customer_checked() RETURNS TRIGGER
LANGUAGE plpgsql SET search_path FROM CURRENT AS $$
BEGIN
  IF NOT bo_staff_session() THEN RETURN NEW; END IF;
  IF TG_OP = 'INSERT' OR NEW.BOperID IS DISTINCT FROM OLD.BOperID OR NEW.OperID IS DISTINCT FROM OLD.OperID THEN
    IF coalesce(bo_utype(), 0) NOT IN (3, 99) THEN PERFORM bo_refuse('您没有权限进行此操作！'); END IF;
  END IF;
  IF TG_OP = 'INSERT' OR NEW.BOperID IS DISTINCT FROM OLD.BOperID THEN
    IF NOT EXISTS (SELECT 1 FROM t_operator b WHERE b.OperID = NEW.BOperID AND b.Type <> 1
                   AND (bo_utype() = 99 OR (b.Type <> 99 AND b.DeptID = bo_udept()))) THEN
      PERFORM bo_refuse('所属人员不在您的权限范围内！');
    END IF;
  END IF;
  IF TG_OP = 'INSERT' OR NEW.OperID IS DISTINCT FROM OLD.OperID THEN
    IF NOT EXISTS (SELECT 1 FROM bo_free_customer_accounts(NEW.OperID) f WHERE f = NEW.OperID) THEN
      PERFORM bo_refuse('CTA账号不可用（已有客户资料或不在您的部门）！');
    END IF;
  END IF;
  RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS bo_customer_checked ON t_customer;
CREATE TRIGGER bo_customer_checked BEFORE INSERT OR UPDATE ON t_customer
  FOR EACH ROW EXECUTE FUNCTION bo_customer_checked();

-- ------------------------------------------------------------ privileges
DO $$
DECLARE
  t TEXT;
BEGIN
  EXECUTE format('GRANT USAGE ON SCHEMA %I TO kirune_staff', current_schema());
  -- Nobody else creates objects beside the functions that run with the
  -- database's rights (a function of the same name with closer argument types
  -- would be called instead of the built-in one). Already so on a database
  -- made by PostgreSQL 15 or later.
  BEGIN
    EXECUTE format('REVOKE CREATE ON SCHEMA %I FROM PUBLIC', current_schema());
  EXCEPTION WHEN insufficient_privilege THEN
    RAISE WARNING 'CREATE on schema % stays open to every role: run this script as the schema''s owner', current_schema();
  END;
  -- Lookups and rooms: read by every staff login.
  FOREACH t IN ARRAY ARRAY['t_opertype', 't_dept', 't_belong', 't_goods', 't_deptservice', 't_writer', 't_pubtype',
                           't_chatroom', 't_customer', 't_custtrace', 't_expert', 't_userrel', 't_login_log',
                           't_smsmanage_dept', 't_smsmanage_operator'] LOOP
    EXECUTE format('REVOKE ALL ON %I FROM kirune_staff', t);
    EXECUTE format('GRANT SELECT ON %I TO kirune_staff', t);
  END LOOP;
  FOREACH t IN ARRAY ARRAY['t_customer', 't_custtrace', 't_expert', 't_userrel', 't_chatroom'] LOOP
    EXECUTE format('GRANT INSERT, UPDATE, DELETE ON %I TO kirune_staff', t);
  END LOOP;
  -- Departments: the balance moves only through bo_dept_topup.
  GRANT INSERT (DeptID, DeptName, DeptEnumModule, ChatRoomNums, ChatManNums, Notes, SmsNum),
        UPDATE (DeptID, DeptName, DeptEnumModule, ChatRoomNums, ChatManNums, Notes), DELETE ON t_dept TO kirune_staff;
  -- Top-up records: written only by the top-up functions.
  GRANT DELETE ON t_smsmanage_dept, t_smsmanage_operator TO kirune_staff;
  -- Accounts: never the password; the balance, login counts and dates are the service's.
  REVOKE ALL ON t_operator FROM kirune_staff;
  GRANT SELECT (OperID, OperName, OperSex, Type, EnumModule, DeptID, Notes, Mobile1, UseFlag, IBTeach, SmsNum, RegDate,
                logintimes, LoginDate, UpOperID, IBOperID, VipSDate, VipEDate, BID, BIDAdd, Money, qq),
        INSERT (OperID, OperName, OperSex, Type, EnumModule, DeptID, Notes, Mobile1, UseFlag, IBTeach, RegDate, UpOperID,
                IBOperID, VipSDate, VipEDate, BID, BIDAdd),
        UPDATE (OperID, OperName, OperSex, Type, EnumModule, DeptID, Notes, Mobile1, UseFlag, IBTeach, UpOperID, IBOperID,
                VipSDate, VipEDate, BID, BIDAdd),
        DELETE ON t_operator TO kirune_staff;
  FOR t IN SELECT pg_get_serial_sequence(c.t, c.col) FROM (VALUES ('t_customer', 'no'), ('t_custtrace', 'no'),
           ('t_expert', 'no'), ('t_chatroom', 'roomid')) AS c(t, col) LOOP
    EXECUTE format('GRANT USAGE, SELECT ON SEQUENCE %s TO kirune_staff', t);
  END LOOP;
END
$$;

-- Functions: the definer's ones only for staff logins; nothing for PUBLIC.
REVOKE ALL ON FUNCTION bo_uid(), bo_utype(), bo_udept(), bo_has_module(INTEGER), bo_staff_session(),
  bo_owns_customers(TEXT), bo_account_exists(TEXT), bo_visible_owners(), bo_visible_customers(),
  bo_free_customer_accounts(TEXT), bo_mobile_taken(TEXT, TEXT),
  bo_sync_login(TEXT, BOOLEAN), bo_operator_synced(),
  bo_create_missing_logins(), bo_change_own_password(TEXT), bo_reset_password(TEXT, TEXT),
  bo_account_topup(BIGINT, TEXT, INTEGER, TEXT), bo_dept_topup(BIGINT, TEXT, INTEGER, TEXT) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION bo_uid(), bo_utype(), bo_udept(), bo_has_module(INTEGER), bo_staff_session(),
  bo_owns_customers(TEXT), bo_account_exists(TEXT), bo_visible_owners(), bo_visible_customers(),
  bo_free_customer_accounts(TEXT), bo_mobile_taken(TEXT, TEXT),
  bo_change_own_password(TEXT), bo_reset_password(TEXT, TEXT),
  bo_account_topup(BIGINT, TEXT, INTEGER, TEXT), bo_dept_topup(BIGINT, TEXT, INTEGER, TEXT) TO kirune_staff;
GRANT EXECUTE ON FUNCTION bo_uid(), bo_utype(), bo_udept(), bo_has_module(INTEGER), bo_staff_session(),
  bo_owns_customers(TEXT), bo_account_exists(TEXT) TO kirune_backoffice;

-- ------------------------------------------------------------ row-level security
-- Each table: everything for the shared role, the windows' scope for staff logins.
DO $$
DECLARE
  t TEXT;
BEGIN
  FOREACH t IN ARRAY ARRAY['t_operator', 't_customer', 't_custtrace', 't_login_log', 't_expert', 't_userrel', 't_dept',
                           't_smsmanage_dept', 't_smsmanage_operator', 't_chatroom'] LOOP
    EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', t);
    EXECUTE format('DROP POLICY IF EXISTS bo_shared ON %I', t);
    EXECUTE format('CREATE POLICY bo_shared ON %I TO kirune_backoffice USING (true) WITH CHECK (true)', t);
    EXECUTE format('DROP POLICY IF EXISTS bo_read ON %I', t);
    EXECUTE format('DROP POLICY IF EXISTS bo_add ON %I', t);
    EXECUTE format('DROP POLICY IF EXISTS bo_change ON %I', t);
    EXECUTE format('DROP POLICY IF EXISTS bo_remove ON %I', t);
  END LOOP;
END
$$;

-- Customers: the administrator every customer; customer-service staff those
-- whose owner is in the department; everyone else those owned by themselves
-- or by an account whose superior they are, in their department. Adding and
-- deleting: customer-service staff and the administrator.
CREATE POLICY bo_read ON t_customer FOR SELECT TO kirune_staff USING (
  (SELECT bo_utype()) = 99 OR BOperID IN (SELECT bo_visible_owners()));
CREATE POLICY bo_change ON t_customer FOR UPDATE TO kirune_staff USING (
  (SELECT bo_utype()) = 99 OR BOperID IN (SELECT bo_visible_owners()))
  WITH CHECK (
  (SELECT bo_utype()) = 99 OR BOperID IN (SELECT bo_visible_owners()));
CREATE POLICY bo_add ON t_customer FOR INSERT TO kirune_staff WITH CHECK (
  (SELECT bo_utype()) = 99
  OR ((SELECT bo_utype()) = 3
      AND EXISTS (SELECT 1 FROM t_operator b WHERE b.OperID = t_customer.BOperID AND b.DeptID = (SELECT bo_udept()))));
CREATE POLICY bo_remove ON t_customer FOR DELETE TO kirune_staff USING (
  (SELECT bo_utype()) = 99
  OR ((SELECT bo_utype()) = 3
      AND EXISTS (SELECT 1 FROM t_operator b WHERE b.OperID = t_customer.BOperID AND b.DeptID = (SELECT bo_udept()))));

-- Follow-ups: those of the customers the login sees.
CREATE POLICY bo_read ON t_custtrace FOR ALL TO kirune_staff
  USING ((SELECT bo_utype()) = 99 OR CustNo IN (SELECT bo_visible_customers()))
  WITH CHECK ((SELECT bo_utype()) = 99 OR CustNo IN (SELECT bo_visible_customers()));

-- Accounts: read within the department (and one's own); added, changed and
-- deleted by holders of the user window (module 1) within the department,
-- never an administrator's; an account that owns customers is not deleted.
CREATE POLICY bo_read ON t_operator FOR SELECT TO kirune_staff USING (
  (SELECT bo_utype()) = 99 OR DeptID = (SELECT bo_udept()) OR OperID = (SELECT bo_uid()));
CREATE POLICY bo_add ON t_operator FOR INSERT TO kirune_staff WITH CHECK (
  (SELECT bo_has_module(1)) AND ((SELECT bo_utype()) = 99 OR (DeptID = (SELECT bo_udept()) AND Type <> 99)));
CREATE POLICY bo_change ON t_operator FOR UPDATE TO kirune_staff
  USING ((SELECT bo_has_module(1)) AND ((SELECT bo_utype()) = 99 OR (DeptID = (SELECT bo_udept()) AND Type <> 99)))
  WITH CHECK ((SELECT bo_has_module(1)) AND ((SELECT bo_utype()) = 99 OR (DeptID = (SELECT bo_udept()) AND Type <> 99)));
CREATE POLICY bo_remove ON t_operator FOR DELETE TO kirune_staff USING (
  (SELECT bo_has_module(1)) AND ((SELECT bo_utype()) = 99 OR (DeptID = (SELECT bo_udept()) AND Type <> 99))
  AND NOT bo_owns_customers(OperID));

-- Login logs: one's own; the department's accounts for customer-service
-- staff; for the others their subordinates' in the department and their
-- customers' (the accounts whose log the windows open).
CREATE POLICY bo_read ON t_login_log FOR SELECT TO kirune_staff USING (
  (SELECT bo_utype()) = 99 OR operid = (SELECT bo_uid())
  OR EXISTS (SELECT 1 FROM t_operator o WHERE o.OperID = t_login_log.operid AND o.DeptID = (SELECT bo_udept())
             AND ((SELECT bo_utype()) = 3 OR o.UpOperID = (SELECT bo_uid())))
  OR ((SELECT bo_utype()) IN (1, 2, 4) AND EXISTS (SELECT 1 FROM t_customer f WHERE f.OperID = t_login_log.operid)));

-- Expert profiles: the expert window (module 23), within the department.
CREATE POLICY bo_read ON t_expert FOR ALL TO kirune_staff
  USING ((SELECT bo_has_module(23)) AND ((SELECT bo_utype()) = 99 OR DeptID = (SELECT bo_udept())))
  WITH CHECK ((SELECT bo_has_module(23)) AND ((SELECT bo_utype()) = 99 OR DeptID = (SELECT bo_udept())));

-- Subscriptions: the user window's dialogs (module 1), for an account or an
-- expert of the department.
CREATE POLICY bo_read ON t_userrel FOR ALL TO kirune_staff
  USING ((SELECT bo_has_module(1)) AND ((SELECT bo_utype()) = 99
         OR EXISTS (SELECT 1 FROM t_operator o WHERE o.OperID IN (t_userrel.custid, t_userrel.expertid)
                    AND o.DeptID = (SELECT bo_udept()) AND o.Type <> 99)))
  WITH CHECK ((SELECT bo_has_module(1)) AND ((SELECT bo_utype()) = 99
         OR EXISTS (SELECT 1 FROM t_operator o WHERE o.OperID IN (t_userrel.custid, t_userrel.expertid)
                    AND o.DeptID = (SELECT bo_udept()) AND o.Type <> 99)));

-- Departments: read by all; the department window (module 9) changes them;
-- a new department starts with no quota.
CREATE POLICY bo_read ON t_dept FOR SELECT TO kirune_staff USING (true);
CREATE POLICY bo_add ON t_dept FOR INSERT TO kirune_staff WITH CHECK ((SELECT bo_has_module(9)) AND coalesce(SmsNum, 0) = 0);
CREATE POLICY bo_change ON t_dept FOR UPDATE TO kirune_staff USING ((SELECT bo_has_module(9))) WITH CHECK ((SELECT bo_has_module(9)));
CREATE POLICY bo_remove ON t_dept FOR DELETE TO kirune_staff USING ((SELECT bo_has_module(9)));

-- Top-up records: departments' for the department window; accounts' for the
-- user window within the department; deleted as the windows allow.
CREATE POLICY bo_read ON t_smsmanage_dept FOR SELECT TO kirune_staff USING ((SELECT bo_has_module(9)));
CREATE POLICY bo_remove ON t_smsmanage_dept FOR DELETE TO kirune_staff USING ((SELECT bo_has_module(9)));
CREATE POLICY bo_read ON t_smsmanage_operator FOR SELECT TO kirune_staff USING (
  (SELECT bo_utype()) = 99
  OR ((SELECT bo_has_module(1)) AND EXISTS (SELECT 1 FROM t_operator o WHERE o.OperID = t_smsmanage_operator.IOperID
                                            AND o.DeptID = (SELECT bo_udept()) AND o.Type <> 99)));
CREATE POLICY bo_remove ON t_smsmanage_operator FOR DELETE TO kirune_staff USING ((SELECT bo_utype()) = 99);

-- Rooms: read by all; the schedule (module 91) changes them.
CREATE POLICY bo_read ON t_chatroom FOR SELECT TO kirune_staff USING (true);
CREATE POLICY bo_add ON t_chatroom FOR INSERT TO kirune_staff WITH CHECK ((SELECT bo_has_module(91)));
CREATE POLICY bo_change ON t_chatroom FOR UPDATE TO kirune_staff USING ((SELECT bo_has_module(91))) WITH CHECK ((SELECT bo_has_module(91)));
CREATE POLICY bo_remove ON t_chatroom FOR DELETE TO kirune_staff USING ((SELECT bo_has_module(91)));

-- ------------------------------------------------------------ repairs of older databases
-- One customer record per account (new databases have the index from their
-- schema). Several records of one account in an older database are listed,
-- and nothing of this script is installed until one record per account is left.
DO $$
DECLARE
  dups TEXT;
BEGIN
  IF to_regclass('t_customer_operid_ci') IS NOT NULL THEN RETURN; END IF;
  SELECT string_agg(format('%s (records %s)', d.account, d.nos), '; ' ORDER BY d.account) INTO dups
    FROM (SELECT lower(OperID) AS account, string_agg(No::text, ', ' ORDER BY No) AS nos FROM t_customer
          WHERE OperID IS NOT NULL GROUP BY lower(OperID) HAVING count(*) > 1) d;
  IF dups IS NOT NULL THEN
    RAISE EXCEPTION 'several customer records use one account: %', dups
      USING HINT = 'Keep one customer record per account (move the follow-ups of the others to it, then delete them) and run this again.';
  END IF;
  CREATE UNIQUE INDEX t_customer_operid_ci ON t_customer (lower(OperID));
END
$$;

-- A customer's own account belongs to the department of its customer record
-- (the back office moves both when it gives the customer an owner of another
-- department; earlier versions moved only the record, and the row rules then
-- hid the customer from that department's staff). Brings such rows in step;
-- changes nothing when run again.
UPDATE t_operator o SET DeptID = c.DeptID FROM t_customer c
 WHERE lower(c.OperID) = lower(o.OperID) AND o.Type = 1 AND coalesce(c.DeptID, '') <> ''
   AND o.DeptID IS DISTINCT FROM c.DeptID;
