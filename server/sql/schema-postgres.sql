-- Central database of the service, PostgreSQL form.
-- Tables the back office reads and writes, then the service's own tables (svc_*).
-- Flags (bit) are stored as 0/1 integers; dates as text 'yyyy-mm-dd hh:mm:ss'.

CREATE TABLE t_operator (
  OperID      VARCHAR(6) PRIMARY KEY,
  OperName    VARCHAR(30),
  OperSex     INTEGER DEFAULT 1,
  Type        INTEGER DEFAULT 1,
  EnumModule  VARCHAR(100) DEFAULT '',
  DeptID      VARCHAR(4) DEFAULT '',
  Notes       VARCHAR(500),
  Mobile1     VARCHAR(20) DEFAULT '',
  UseFlag     INTEGER DEFAULT 1,
  IBTeach     INTEGER DEFAULT 0,
  SmsNum      INTEGER DEFAULT 0,
  RegDate     TIMESTAMP,
  logintimes  INTEGER DEFAULT 0,
  LoginDate   TIMESTAMP,
  UpOperID    VARCHAR(6) DEFAULT '',
  IBOperID    VARCHAR(6) DEFAULT '',
  VipSDate    TIMESTAMP,
  VipEDate    TIMESTAMP,
  BID         VARCHAR(10) DEFAULT '',
  BIDAdd      VARCHAR(1000) DEFAULT '',
  Money       INTEGER DEFAULT 0,
  password    TEXT DEFAULT '',
  qq          TEXT DEFAULT ''
);

CREATE TABLE T_OperType (TypeID INTEGER PRIMARY KEY, TypeName VARCHAR(50));

CREATE TABLE T_Dept (
  DeptID VARCHAR(4) PRIMARY KEY, DeptName VARCHAR(100), DeptEnumModule VARCHAR(100) DEFAULT '',
  ChatRoomNums INTEGER DEFAULT 0, ChatManNums INTEGER DEFAULT 0, Notes VARCHAR(100) DEFAULT '',
  SmsNum INTEGER DEFAULT 0
);

CREATE TABLE T_Belong (BID VARCHAR(10) PRIMARY KEY, BName VARCHAR(100), BIDAdd VARCHAR(1000) DEFAULT '', IfOpen INTEGER DEFAULT 1);

CREATE TABLE t_customer (
  No SERIAL PRIMARY KEY,
  OperID VARCHAR(6), BOperID VARCHAR(6), DeptID VARCHAR(4), Property INTEGER DEFAULT 0,
  CustName VARCHAR(60), Sex INTEGER, Trait INTEGER, IdCard VARCHAR(30),
  Phone1 VARCHAR(30), Phone2 VARCHAR(30), Mobile1 VARCHAR(30), Mobile2 VARCHAR(30),
  Birthday TIMESTAMP, Age INTEGER, Place VARCHAR(30), Addr VARCHAR(100), PNotes VARCHAR(500),
  Corp VARCHAR(100), CorpCustName VARCHAR(60), CorpConName VARCHAR(60), CorpAddr VARCHAR(100),
  CorpPhone1 VARCHAR(30), CorpPhone2 VARCHAR(30), CorpMobile1 VARCHAR(30), CNotes VARCHAR(500),
  TradeGoods VARCHAR(100), Moneys INTEGER, TradeNotes VARCHAR(500), RegDate TIMESTAMP, OpenDate TIMESTAMP,
  IfTrade INTEGER DEFAULT 0, IfZentavo INTEGER DEFAULT 0, IfCapiManage INTEGER DEFAULT 0, IfStock INTEGER DEFAULT 0,
  TradeMethod INTEGER, Mo INTEGER, MarketType INTEGER, qq VARCHAR(50)
);

CREATE TABLE t_custtrace (No SERIAL PRIMARY KEY, CustNo INTEGER, tracedate TIMESTAMP, tracecont VARCHAR(500));

CREATE TABLE t_expert (
  No SERIAL PRIMARY KEY, operid VARCHAR(6), DeptID VARCHAR(4), ExpName VARCHAR(60),
  Intro VARCHAR(500), Sex INTEGER, IdCard VARCHAR(30), Phone1 VARCHAR(30), Mobile1 VARCHAR(30),
  Birthday TIMESTAMP, Age INTEGER, Addr VARCHAR(100), TradeMethod INTEGER, TradeGoods VARCHAR(300),
  Photo VARCHAR(200), RegDate TIMESTAMP, Notes VARCHAR(500), ExpCard VARCHAR(30)
);

CREATE TABLE t_userrel (expertid VARCHAR(6), custid VARCHAR(6), getsms INTEGER DEFAULT 0);

CREATE TABLE t_goods (typeen VARCHAR(20), type VARCHAR(50), unit VARCHAR(20), belong VARCHAR(50));

CREATE TABLE T_DeptService (DeptID VARCHAR(4), Quotation VARCHAR(200), Research VARCHAR(200), Knowledge VARCHAR(200), Activities VARCHAR(200));

CREATE TABLE T_Writer (PID SERIAL PRIMARY KEY, OperID VARCHAR(6), PType INTEGER, PDate TIMESTAMP, PCont VARCHAR(3000), PGoodsType INTEGER);
CREATE TABLE T_PubType (TypeID INTEGER PRIMARY KEY, TypeName VARCHAR(50));

CREATE TABLE T_SmsManage_Dept (PID SERIAL PRIMARY KEY, IDate TIMESTAMP, IDeptID VARCHAR(4), INums INTEGER, IRemark VARCHAR(500));
CREATE TABLE T_SmsManage_Operator (PID SERIAL PRIMARY KEY, IDate TIMESTAMP, IOperID VARCHAR(6), INums INTEGER, IRemark VARCHAR(500));

CREATE TABLE t_login_log (ID SERIAL PRIMARY KEY, operid VARCHAR(6), UpLoginDate TIMESTAMP, DownLoginDate TIMESTAMP, OnLineTimes INTEGER DEFAULT 0);

CREATE TABLE T_ChatRoom (
  RoomID SERIAL PRIMARY KEY, RoomName VARCHAR(50), UserID VARCHAR(6), CreateTime VARCHAR(50),
  SDate TIMESTAMP, EDate TIMESTAMP, Belong VARCHAR(500) DEFAULT '', RoomPwd VARCHAR(20) DEFAULT '',
  RoomMark VARCHAR(500) DEFAULT '', AssistantList VARCHAR(100) DEFAULT '', PVisits INTEGER DEFAULT 0, CType INTEGER DEFAULT 0
);

-- The service's own tables.
CREATE TABLE svc_room (RoomID INTEGER PRIMARY KEY, DeptID VARCHAR(4) DEFAULT '', Notice TEXT DEFAULT '', WorkUser VARCHAR(6) DEFAULT '', BoxService INTEGER DEFAULT 0);
CREATE TABLE svc_room_black (RoomID INTEGER, UserID VARCHAR(6), PRIMARY KEY (RoomID, UserID));
CREATE TABLE svc_box (ID SERIAL PRIMARY KEY, RoomID INTEGER, OperID VARCHAR(6), SDate TIMESTAMP, EDate TIMESTAMP);
CREATE TABLE svc_room_history (ID SERIAL PRIMARY KEY, RoomID INTEGER, Kind INTEGER, FromUser VARCHAR(6), ToUser VARCHAR(6), CreateDate TIMESTAMP, Body TEXT);
CREATE INDEX svc_room_history_room ON svc_room_history (RoomID, ID);
CREATE TABLE svc_share_file (ID SERIAL PRIMARY KEY, UserID VARCHAR(6), FileName VARCHAR(260), FileSize BIGINT DEFAULT 0, SaveName VARCHAR(80), Pwd VARCHAR(50) DEFAULT '', Mark VARCHAR(200) DEFAULT '', IsOk INTEGER DEFAULT 0, FDate TIMESTAMP);
CREATE TABLE svc_sms_out (ID SERIAL PRIMARY KEY, FromUser VARCHAR(6), PhoneNum VARCHAR(20), Content VARCHAR(500), CreateDate TIMESTAMP, SendDate VARCHAR(20) DEFAULT '', IsOnTime INTEGER DEFAULT 0, Kind INTEGER DEFAULT 0, Status INTEGER DEFAULT 0);
CREATE INDEX svc_sms_out_phone ON svc_sms_out (PhoneNum, ID);
CREATE TABLE svc_sms_in (ID SERIAL PRIMARY KEY, PhoneNum VARCHAR(20), Content VARCHAR(500), ToUser VARCHAR(6), CreateDate TIMESTAMP);
CREATE TABLE svc_weibo_token (OperID VARCHAR(6) PRIMARY KEY, Token VARCHAR(200), Secret VARCHAR(200));
CREATE TABLE svc_weibo_grant (Token VARCHAR(64) PRIMARY KEY, Secret VARCHAR(64), CreateDate TIMESTAMP);
CREATE TABLE svc_weibo_post (ID SERIAL PRIMARY KEY, Token VARCHAR(64), Content VARCHAR(1000), Picture VARCHAR(260) DEFAULT '', PDate TIMESTAMP);
CREATE TABLE svc_news (ID SERIAL PRIMARY KEY, Title VARCHAR(200), Content TEXT, PDate TIMESTAMP);
CREATE INDEX t_operator_dept ON t_operator (DeptID, Type);
CREATE INDEX t_customer_oper ON t_customer (OperID);
CREATE INDEX t_userrel_cust ON t_userrel (custid);
CREATE INDEX t_login_log_oper ON t_login_log (operid, UpLoginDate);
-- Back-office indexes: follow-ups by customer, customers by owner, logins by
-- account and by day, subscriptions by expert; account IDs are unique without
-- regard to case (the service and the back office compare them that way).
CREATE INDEX t_custtrace_cust ON t_custtrace (CustNo, tracedate);
CREATE INDEX t_customer_boper ON t_customer (BOperID);
CREATE INDEX t_login_log_date ON t_login_log (UpLoginDate, operid);
CREATE INDEX t_userrel_expert ON t_userrel (expertid);
CREATE UNIQUE INDEX t_operator_operid_ci ON t_operator (lower(OperID));
-- One customer record per account: the customer list, the login log and the
-- adviser lookup find a customer through its account.
CREATE UNIQUE INDEX t_customer_operid_ci ON t_customer (lower(OperID));

CREATE INDEX svc_box_room ON svc_box (RoomID, OperID);
-- Each account's total time on line in minutes (lower-case ID), kept as a
-- running sum at each logout instead of summed over the login log.
CREATE TABLE svc_online_total (OperID VARCHAR(6) PRIMARY KEY, Minutes INTEGER NOT NULL DEFAULT 0);
-- The schema's version (one row). The service records the newest step of
-- server/sql/migrations here right after running this script; a database
-- made from this script by other means is brought up to date by
-- kirune-service --upgrade-db (every step may run again safely).
CREATE TABLE svc_schema (Version INTEGER);
INSERT INTO svc_schema VALUES (1);

-- True when the two comma lists share a code (the back office counts its rows).
CREATE FUNCTION ufn_GetTradeGoods(stored TEXT, wanted TEXT) RETURNS TABLE (code TEXT) AS $$
  SELECT s FROM unnest(string_to_array(coalesce(stored, ''), ',')) AS s
  WHERE s <> '' AND s = ANY (string_to_array(coalesce(wanted, ''), ','))
$$ LANGUAGE SQL STABLE;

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

-- The customer grid reads a page at a time in its order: owners by
-- department, each owner's customers newest first; a title click sorts by
-- one column (the customer number breaks ties); the search box matches the
-- beginning of a name, mobile, account or QQ without regard to case.
CREATE INDEX t_operator_dept_oper ON t_operator (DeptID, OperID);
CREATE INDEX t_customer_boper_reg ON t_customer (BOperID, RegDate DESC, No DESC);
CREATE INDEX t_customer_regdate ON t_customer (RegDate, No);
CREATE INDEX t_customer_custname ON t_customer (CustName, No);
CREATE INDEX t_customer_mobile1 ON t_customer (Mobile1, No);
CREATE INDEX t_customer_moneys ON t_customer (Moneys, No);
CREATE INDEX t_customer_opendate ON t_customer (OpenDate, No);
CREATE INDEX t_customer_custname_prefix ON t_customer (lower(CustName) text_pattern_ops);
CREATE INDEX t_customer_mobile1_prefix ON t_customer (lower(Mobile1) text_pattern_ops);
CREATE INDEX t_customer_operid_prefix ON t_customer (lower(OperID) text_pattern_ops);
CREATE INDEX t_customer_qq_prefix ON t_customer (lower(qq) text_pattern_ops);
-- The back office's other lists read a page at a time in their own order:
-- the follow-up report newest first, the account list by registration, the
-- top-up log newest first (the number breaks ties).
CREATE INDEX t_custtrace_date ON t_custtrace (tracedate, No);
CREATE INDEX t_operator_regdate ON t_operator (RegDate, DeptID, OperID);
CREATE INDEX t_smsmanage_operator_date ON T_SmsManage_Operator (IDate, PID);
