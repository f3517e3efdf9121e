-- Registration script of the central replication engine %master%
-- (external id %master-id%), reached at http://%ip%:%port%/sync/%master%.
-- The replication server runs it once, when the engine starts for the first
-- time. The stores form the group "mags", the central site the group "lame";
-- changes go down to the stores (wait for a pull) and up to the central
-- site (push). The lines that declare the replicated tables follow.
INSERT INTO SYM_NODE_GROUP (NODE_GROUP_ID, DESCRIPTION, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('lame', 'Site central', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
INSERT INTO SYM_NODE_GROUP (NODE_GROUP_ID, DESCRIPTION, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('mags', 'Magasins', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
INSERT INTO SYM_NODE_GROUP_LINK (SOURCE_NODE_GROUP_ID, TARGET_NODE_GROUP_ID, DATA_EVENT_ACTION, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('lame', 'mags', 'W', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
INSERT INTO SYM_NODE_GROUP_LINK (SOURCE_NODE_GROUP_ID, TARGET_NODE_GROUP_ID, DATA_EVENT_ACTION, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('mags', 'lame', 'P', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
INSERT INTO SYM_ROUTER (ROUTER_ID, SOURCE_NODE_GROUP_ID, TARGET_NODE_GROUP_ID, ROUTER_TYPE, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('lame_vers_mags', 'lame', 'mags', 'default', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
INSERT INTO SYM_ROUTER (ROUTER_ID, SOURCE_NODE_GROUP_ID, TARGET_NODE_GROUP_ID, ROUTER_TYPE, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('mags_vers_lame', 'mags', 'lame', 'default', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
-- Jobs of this engine, at minutes of their own so that the engines of one
-- host do not all purge and rebuild their triggers at once.
INSERT INTO SYM_PARAMETER (EXTERNAL_ID, NODE_GROUP_ID, PARAM_KEY, PARAM_VALUE, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('%master-id%', 'lame', 'job.purge.outgoing.cron', '%job.purge.outgoing.cron%', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
INSERT INTO SYM_PARAMETER (EXTERNAL_ID, NODE_GROUP_ID, PARAM_KEY, PARAM_VALUE, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('%master-id%', 'lame', 'job.purge.incoming.cron', '%job.purge.incoming.cron%', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
INSERT INTO SYM_PARAMETER (EXTERNAL_ID, NODE_GROUP_ID, PARAM_KEY, PARAM_VALUE, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)
  VALUES ('%master-id%', 'lame', 'job.synctriggers.cron', '%job.synctriggers.cron%', CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);
