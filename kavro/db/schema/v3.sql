CREATE INDEX ix_trades_close_sort ON trades(coalesce(close_time, 9223372036854775807));
CREATE INDEX ix_trades_net_pnl ON trades(net_pnl_f);
