#!/usr/bin/env python3
"""Writes the Kraken stand-in's fixture folders (spot/ and futures/).

One synthetic account in the reply shapes Kraken documents; run it again
after changing it. Times are fixed so the files never change by themselves.
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SECRET = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg=="
T0 = 1_699_000_000  # seconds


def write(folder, name, value):
    path = os.path.join(HERE, folder, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, sort_keys=True)
        f.write("\n")


def spot():
    write("spot", "credentials.json", {"apiKey": "kraken-test-key", "apiSecret": SECRET})
    write("spot", "time.json", {"unixtime": 1_700_000_000, "rfc1123": "Tue, 14 Nov 23 22:13:20 +0000"})
    write("spot", "key_info.json", {
        "api_key_name": "kavro", "permissions": ["query-ledger", "query-closed-trades", "query-open-trades",
                                                 "query-funds"],
        "query_from": 0, "query_to": 0, "valid_until": 0, "ip_allowlist": []})
    write("spot", "assets.json", {
        "XXBT": {"aclass": "currency", "altname": "XBT", "decimals": 10, "display_decimals": 5},
        "ZUSD": {"aclass": "currency", "altname": "USD", "decimals": 4, "display_decimals": 2},
        "XETH": {"aclass": "currency", "altname": "ETH", "decimals": 10, "display_decimals": 5}})
    write("spot", "asset_pairs.json", {
        "XXBTZUSD": {"altname": "XBTUSD", "wsname": "XBT/USD", "base": "XXBT", "quote": "ZUSD", "pair_decimals": 1,
                     "lot_decimals": 8, "tick_size": "0.1", "leverage_buy": [2, 3, 4, 5], "leverage_sell": [2, 3]},
        "XETHZUSD": {"altname": "ETHUSD", "wsname": "ETH/USD", "base": "XETH", "quote": "ZUSD", "pair_decimals": 2,
                     "lot_decimals": 8, "tick_size": "0.01", "leverage_buy": [], "leverage_sell": []}})
    ledger = {}
    for i in range(120):
        kind = ["deposit", "withdrawal", "trade", "staking", "rollover", "transfer"][i % 6]
        amount = {"deposit": "100.0000", "withdrawal": "-25.0000", "trade": "-10.0000", "staking": "0.0001000000",
                  "rollover": "0.0000", "transfer": "-1.5000"}[kind]
        asset = "XXBT" if kind == "staking" else "ZUSD"
        ledger["L%05d-AAAAA-BBBBBB" % i] = {
            "refid": "R%05d" % i, "time": T0 + i * 3600 + 0.4321, "type": kind, "subtype": "", "aclass": "currency",
            "asset": asset, "amount": amount, "fee": "0.0125" if kind == "rollover" else "0.0000",
            "balance": "1000.0000"}
    write("spot", "ledger.json", ledger)
    trades = {}
    for i in range(60):
        trades["T%05d-CCCCC-DDDDDD" % i] = {
            "ordertxid": "O%05d-EEEEE-FFFFFF" % i, "postxid": "TKH2SE-M7IF5-CFI7LT", "pair": "XXBTZUSD",
            "time": T0 + i * 7200 + 0.1234, "type": "buy" if i % 2 == 0 else "sell", "ordertype": "limit",
            "price": "%d.1" % (30000 + i), "cost": "%d.10" % (300 + i), "fee": "0.48", "vol": "0.01000000",
            "margin": "0.00000", "misc": "", "maker": i % 3 == 0}
    write("spot", "trades.json", trades)
    closed = {}
    for i in range(55):
        otype = ["limit", "stop-loss", "take-profit-limit", "market"][i % 4]
        closed["O%05d-EEEEE-FFFFFF" % i] = {
            "refid": None, "userref": 0, "status": "closed" if i % 5 else "canceled",
            "opentm": T0 + i * 7200 - 30.5, "closetm": T0 + i * 7200 + 0.25, "starttm": 0, "expiretm": 0,
            "descr": {"pair": "XBTUSD", "type": "buy", "ordertype": otype, "price": "%d.0" % (30000 + i),
                      "price2": "%d.5" % (29990 + i), "leverage": "none", "order": "", "close": ""},
            "vol": "0.01000000", "vol_exec": "0.01000000" if i % 5 else "0.00000000", "cost": "300.1",
            "fee": "0.48", "price": "%d.1" % (30000 + i), "stopprice": "0.00000", "limitprice": "0.00000",
            "misc": "", "oflags": "fciq"}
    write("spot", "closed_orders.json", closed)
    write("spot", "open_orders.json", {"open": {
        "OQCLML-BW3P3-BUCMWZ": {"refid": None, "status": "open", "opentm": 1_699_990_000.5, "vol": "0.5",
                                "vol_exec": "0.1", "price": "0",
                                "descr": {"pair": "XBTUSD", "type": "sell", "ordertype": "stop-loss",
                                          "price": "29000.0", "price2": "0", "leverage": "none"}}}})
    write("spot", "open_positions.json", {
        "TF5GVO-T7ZZ2-6NBKBI": {"ordertxid": "OQCLML-BW3P3-BUCMWZ", "posstatus": "open", "pair": "XXBTZUSD",
                                "time": 1_699_980_000.2, "type": "buy", "ordertype": "limit", "cost": "600.00",
                                "fee": "0.96", "vol": "0.02000000", "vol_closed": "0.00000000", "margin": "120.00",
                                "value": "610.0", "net": "+10.0000", "terms": "0.0100% per 4 hours"}})
    write("spot", "balance_ex.json", {
        "ZUSD": {"balance": "2500.0000", "hold_trade": "100.0000", "credit": "0", "credit_used": "0"},
        "XXBT": {"balance": "0.1234567890", "hold_trade": "0.0000000000"},
        "XETH": {"balance": "0.0000000000", "hold_trade": "0.0000000000"}})
    write("spot", "trade_balance.json", {"eb": "5000.0000", "tb": "4800.0000", "m": "120.0000", "n": "10.0000",
                                         "c": "600.0000", "v": "610.0000", "e": "4810.0000", "mf": "4690.0000"})
    rows = [[1_699_999_200 + i * 60, "30000.1", "30010.0", "29990.0", "30005.0", "30002.0", "1.25", 12]
            for i in range(720)]
    write("spot", "ohlc.json", {"XXBTZUSD": rows, "last": 1_699_999_200 + 719 * 60})


def futures():
    write("futures", "credentials.json", {"apiKey": "kraken-futures-test-key", "apiSecret": SECRET})
    write("futures", "key_check.json", {"apiKey": "kraken-futures-test-key", "accountUid": "acc-uid-1",
                                        "iiban": "AA00 0000", "createdAt": "2023-01-01T00:00:00.000Z",
                                        "permissions": {"general": "READ_ONLY", "transfer": "NO_ACCESS"}})
    write("futures", "instruments.json", {"instruments": [
        {"symbol": "PI_XBTUSD", "type": "futures_inverse", "underlying": "rr_xbtusd", "tickSize": 0.5,
         "contractSize": 1, "tradeable": True, "base": "XBT", "quote": "USD", "contractValueTradePrecision": 0},
        {"symbol": "PF_ETHUSD", "type": "flexible_futures", "tickSize": 0.1, "contractSize": 1, "tradeable": True,
         "base": "ETH", "quote": "USD", "contractValueTradePrecision": 3},
        {"symbol": "FI_XBTUSD_231229", "type": "futures_inverse", "underlying": "rr_xbtusd", "tickSize": 0.5,
         "contractSize": 1, "lastTradingTime": "2023-12-29T16:00:00.000Z", "base": "XBT", "quote": "USD"}]})
    write("futures", "instruments_expired.json", {"instruments": [
        {"symbol": "FI_XBTUSD_231229", "type": "futures_inverse", "tickSize": 0.5, "contractSize": 1,
         "lastTradingTime": "2023-12-29T16:00:00.000Z", "base": "XBT", "quote": "USD"},
        {"symbol": "FI_XBTUSD_230929", "type": "futures_inverse", "tickSize": 0.5, "contractSize": 1,
         "lastTradingTime": "2023-09-29T16:00:00.000Z", "base": "XBT", "quote": "USD"}]})
    write("futures", "tickers.json", {"tickers": [{"symbol": "PI_XBTUSD", "markPrice": 36500.5},
                                                  {"symbol": "PF_ETHUSD", "markPrice": "2000.25"}]})
    write("futures", "accounts.json", {"accounts": {
        "cash": {"type": "cashAccount", "balances": {"xbt": 0.5, "usd": 0, "pf_ethusd": 1}},
        "flex": {"type": "multiCollateralMarginAccount",
                 "currencies": {"USD": {"quantity": 1000.5, "value": 1000.5, "available": 900.0},
                                "XBT": {"quantity": 0.0, "available": 0.0}},
                 "balanceValue": 1000.5, "portfolioValue": 1010.0, "initialMargin": 50.0, "pnl": 9.5}}})
    write("futures", "open_positions.json", {"openPositions": [
        {"side": "short", "symbol": "PI_XBTUSD", "price": 36000.0, "fillTime": "2023-11-14T10:00:00.000Z",
         "size": -1000, "unrealizedFunding": 0.0001},
        {"side": "long", "symbol": "PF_ETHUSD", "price": 1990.0, "size": 2.5, "pnlCurrency": "USD"}]})
    write("futures", "open_orders.json", {"openOrders": [
        {"order_id": "ord-stop-1", "symbol": "PI_XBTUSD", "side": "buy", "orderType": "stp", "stopPrice": 38000,
         "unfilledSize": 1000, "receivedTime": "2023-11-14T11:00:00.000Z", "status": "untouched", "filledSize": 0,
         "reduceOnly": True, "lastUpdateTime": "2023-11-14T11:00:00.000Z", "triggerSignal": "mark_price"},
        {"order_id": "ord-lmt-1", "symbol": "PF_ETHUSD", "side": "sell", "orderType": "lmt", "limitPrice": 2100.5,
         "unfilledSize": 1.5, "filledSize": 1, "receivedTime": "2023-11-14T12:00:00.000Z",
         "status": "partiallyFilled", "reduceOnly": False, "lastUpdateTime": "2023-11-14T12:30:00.000Z"}]})
    log = []
    execs = []
    t_ms = 1_699_000_000_000
    for i in range(1, 1201):
        date = t_ms + i * 60_000
        if i % 4 == 0:
            eid = "exec-%05d" % i
            log.append({"id": i, "date": iso(date), "asset": "xbt", "info": "futures trade", "booking_uid": "b%d" % i,
                        "contract": "pi_xbtusd", "old_balance": 1.0, "new_balance": 1.0001, "fee": 0.00001,
                        "realized_pnl": 0.0001, "execution": eid, "realized_funding": None, "mark_price": 36000.0,
                        "trade_price": 36000.0, "margin_account": "f-xbt:usd", "collateral": None})
            execs.append(execution(i, eid, date, official=(i % 8 == 0)))
        elif i % 4 == 1:
            log.append({"id": i, "date": iso(date), "asset": "xbt", "info": "funding rate change",
                        "old_balance": 1.0, "new_balance": 0.99999, "realized_funding": -0.00001,
                        "contract": "pi_xbtusd"})
        elif i % 4 == 2:
            log.append({"id": i, "date": iso(date), "asset": "pf_ethusd", "info": "futures trade",
                        "old_balance": 1.0, "new_balance": 2.0})
        else:
            log.append({"id": i, "date": iso(date), "asset": "usd", "info": "transfer", "old_balance": 100,
                        "new_balance": 150})
    write("futures", "account_log.json", log)
    write("futures", "executions.json", execs)
    orders = []
    for i in range(30):
        ts = t_ms + i * 3_600_000
        name = ["OrderPlaced", "OrderUpdated", "OrderCancelled"][i % 3]
        order = {"uid": "ord-%03d" % i, "accountUid": "acc-uid-1", "tradeable": "PF_ETHUSD", "direction": "Buy",
                 "quantity": "2", "filled": "2" if name == "OrderUpdated" else "0", "timestamp": ts,
                 "limitPrice": "2000.5", "orderType": "Limit", "clientId": "", "reduceOnly": False,
                 "lastUpdateTimestamp": ts + 1000}
        body = {"newOrder": order, "oldOrder": order, "reason": "full_fill"} if name == "OrderUpdated" else {
            "order": order, "reason": "cancelled_by_user"}
        orders.append({"uid": "ev-o-%03d" % i, "timestamp": ts, "event": {name: body}})
    write("futures", "orders.json", orders)
    triggers = []
    for i in range(10):
        ts = t_ms + i * 3_600_000
        name = ["OrderTriggerPlaced", "OrderTriggerActivated"][i % 2]
        triggers.append({"uid": "ev-t-%03d" % i, "timestamp": ts, "event": {name: {"order": {
            "uid": "trg-%03d" % i, "tradeable": "PI_XBTUSD", "orderType": "stop" if i % 4 < 2 else "take_profit",
            "reduceOnly": True, "lastUpdateTimestamp": ts, "direction": "Sell", "quantity": "1000",
            "triggerOptions": {"triggerPrice": "35000", "triggerSide": "trigger_below", "triggerSignal": "mark_price"}},
            "reason": "new_user_order"}}})
    write("futures", "triggers.json", triggers)
    candles = []
    for i in range(150):
        candles.append({"time": 1_700_000_000_000 + i * 60_000, "open": "36000.5", "high": "36010",
                        "low": "35990", "close": "36005.5", "volume": 12 + i})
    write("futures", "charts.json", {"PI_XBTUSD": candles})


def iso(ms):
    import datetime
    d = datetime.datetime.fromtimestamp(ms / 1000, tz=datetime.timezone.utc)
    return d.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def execution(i, eid, ts, official):
    if not official:
        return {"uid": "ev-e-%05d" % i, "timestamp": ts, "event": {"execution": {"execution": {
            "uid": eid, "quantity": "100", "price": "36000", "timestamp": ts, "executionType": "taker",
            "orderData": {"fee": "0.00001", "realizedPnl": "0.0001"},
            "order": {"uid": "o-%05d" % i, "tradeable": "PI_XBTUSD", "direction": "Buy"}}}}}
    own = {"uid": "o-%05d" % i, "accountUid": "acc-uid-1", "tradeable": "PI_XBTUSD", "direction": "Sell",
           "quantity": "100", "filled": "100", "timestamp": ts, "limitPrice": "36000", "orderType": "Limit",
           "reduceOnly": False, "lastUpdateTimestamp": ts}
    other = dict(own, uid="other-%05d" % i, accountUid="someone-else", direction="Buy")
    return {"uid": "ev-e-%05d" % i, "timestamp": ts, "event": {"Execution": {"execution": {
        "uid": eid, "makerOrder": own, "takerOrder": other, "timestamp": ts, "quantity": "100", "price": "36000",
        "markPrice": "36001", "limitFilled": True, "usdValue": "100",
        "makerOrderData": {"fee": "-0.000002", "positionSize": "-100"},
        "takerOrderData": {"fee": "0.00001", "positionSize": "100"}}, "takerReducedQuantity": ""}}}


if __name__ == "__main__":
    spot()
    futures()
