-- Demo data: accounts (password "demo" for all), rooms, a box subscription.
-- Loaded by --seed demo into an empty database; the goods dictionary t_goods
-- follows from src/rooms/tools/goods.csv, the list the client's shipped
-- dictionary is made from.
INSERT INTO T_OperType (TypeID, TypeName) VALUES (1, '客户'), (2, '专家'), (3, 'Tavo客服'), (4, '财富顾问'), (99, '超级管理员');
INSERT INTO T_Dept (DeptID, DeptName, DeptEnumModule, ChatRoomNums, ChatManNums, Notes, SmsNum) VALUES ('0001', '上海营业部', '0,1,9,20,21,23,26,27,80,91,92', 10, 500, '欢迎使用Zentavo Kirune！', 1000);
INSERT INTO T_Belong (BID, BName, BIDAdd, IfOpen) VALUES ('0000', 'Tavo专家团', '', 1), ('0001', '上海营业部', '', 1);
INSERT INTO t_operator (OperID, OperName, OperSex, Type, EnumModule, DeptID, Mobile1, UseFlag, IBTeach, SmsNum, RegDate, logintimes, UpOperID, IBOperID, VipSDate, VipEDate, BID, Money, password) VALUES
 ('a001', '系统管理员', 1, 99, '0,1,9,20,21,23,26,27,80,91,92', '', '13800000001', 1, 0, 100, '2026-01-01 09:00:00', 0, '', '', NULL, NULL, '0000', 0, 'pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U='),
 ('s001', '客服小周', 0, 3, '0,1,20,21,23,26,27,80,92', '0001', '13800000002', 1, 0, 50, '2026-01-01 09:00:00', 0, '', '', NULL, NULL, '0001', 0, 'pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U='),
 ('e001', '王专家', 1, 2, '0,80', '0001', '13800000003', 1, 0, 20, '2026-01-01 09:00:00', 0, '', 'ib001', NULL, NULL, '0001', 0, 'pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U='),
 ('w001', '财富顾问小李', 0, 4, '0,20,21', '0001', '13800000004', 1, 0, 30, '2026-01-01 09:00:00', 0, '', '', NULL, NULL, '0001', 0, 'pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U='),
 ('c001', '张先生', 1, 1, '0', '0001', '13900000001', 1, 1, 0, '2026-01-01 09:00:00', 0, 'w001', '', '2026-01-01 00:00:00', '2099-12-31 00:00:00', '0001', 100, 'pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U='),
 ('c002', '赵女士', 0, 1, '0', '0001', '13900000002', 1, 0, 0, '2026-01-01 09:00:00', 0, '', '', NULL, NULL, '0001', 0, 'pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U='),
 ('x001', '停用账号', 1, 1, '0', '0001', '13900000003', 0, 0, 0, '2026-01-01 09:00:00', 0, '', '', NULL, NULL, '0001', 0, 'pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U=');
INSERT INTO t_customer (OperID, BOperID, DeptID, Property, CustName, Sex, Trait, Mobile1, TradeGoods, Moneys, RegDate, IfTrade, IfZentavo, IfCapiManage, IfStock, TradeMethod, Mo, MarketType, qq) VALUES
 ('c001', 'w001', '0001', 0, '张先生', 1, 0, '13900000001', 'CU,RB', 50, '2026-01-01 09:00:00', 1, 1, 0, 0, 1, 0, 2, '');
INSERT INTO t_expert (operid, DeptID, ExpName, Intro, Sex, Mobile1, TradeMethod, TradeGoods, Photo, RegDate, Notes, ExpCard) VALUES
 ('e001', '0001', '王专家', '十五年期货实盘经验，擅长金属与能化品种的趋势交易。', 1, '13800000003', 2, 'CU,AL,RU', '', '2026-01-01 09:00:00', '', 'F0000001');
INSERT INTO t_userrel (expertid, custid, getsms) VALUES ('e001', 'c001', 1), ('e001', 'c002', 0);
INSERT INTO T_ChatRoom (RoomName, UserID, CreateTime, SDate, EDate, Belong, RoomPwd, RoomMark, AssistantList, PVisits, CType) VALUES
 ('股票直播间', 'e001', '2026-01-01 09:00:00', NULL, NULL, '0000', '', '今日关注：大盘震荡，控制仓位', '|', 0, 1),
 ('期货VIP课堂', 'e001', '2026-01-01 09:00:00', NULL, NULL, '0001', '8888', '铜铝走势分析', '|', 0, 2);
INSERT INTO svc_room (RoomID, DeptID, Notice, WorkUser, BoxService) VALUES
 (1, '0001', '欢迎光临股票直播间！', 's001', 0),
 (2, '0001', '欢迎光临期货VIP课堂！', 's001', 1);
INSERT INTO svc_box (RoomID, OperID, SDate, EDate) VALUES (2, 'c001', '2026-01-01 00:00:00', '2099-12-31 00:00:00');
INSERT INTO T_PubType (TypeID, TypeName) VALUES (1, '每日观察'), (2, '交易策略'), (3, '专家观点');
INSERT INTO T_Writer (OperID, PType, PDate, PCont, PGoodsType) VALUES ('e001', 2, '2026-01-02 08:30:00', '铜价在支撑位企稳，短线可轻仓试多，严格止损。', 1);
INSERT INTO svc_news (Title, Content, PDate) VALUES
 ('央行公开市场操作维持流动性合理充裕', '央行今日开展逆回购操作，市场流动性保持平稳。', '2026-01-02 08:00:00'),
 ('有色金属板块早盘走强', '受海外铜价上涨带动，国内有色金属期货早盘普遍走强。', '2026-01-02 09:10:00');
