-- The test microblog endpoint: granted tokens and the posts made with them.
CREATE TABLE IF NOT EXISTS svc_weibo_grant (Token VARCHAR(64) PRIMARY KEY, Secret VARCHAR(64), CreateDate DATETIME);
CREATE TABLE IF NOT EXISTS svc_weibo_post (ID INTEGER PRIMARY KEY AUTOINCREMENT, Token VARCHAR(64), Content VARCHAR(1000), Picture VARCHAR(260) DEFAULT '', PDate DATETIME);
