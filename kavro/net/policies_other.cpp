// Read-only policies of OKX, Bitget, KuCoin, Coinbase, the Flex Web Service,
// the cTrader token endpoint and the ECB reference-rate files.
#include "kavro/net/policies.hpp"

namespace kavro::net {
namespace {

// ---- Okx ----
constexpr std::string_view kOkxHost = "www.okx.com";
// Further host names for the same service, tied to kOkxHost by kOkxHosts below. The rows of
// kOkxReads name only kOkxHost, so another host name is one more string here and needs no second
// set of read rows.
constexpr std::string_view kOkxAlternatives[] = {
    "okx.com",
    "eea.okx.com",
    "us.okx.com",
};
constexpr ReadEndpoint kOkxReads[] = {
    {kOkxHost, "/api/v5/public/time", "server time (clock offset)", 1, RequestMethod::Get, false},
    {kOkxHost, "/api/v5/public/instruments", "instruments per type (ctVal, ctMult, ctType)", 1, RequestMethod::Get, false},
    {kOkxHost, "/api/v5/market/history-candles", "public candles (max 300, newest first)", 1, RequestMethod::Get, false},
    {kOkxHost, "/api/v5/account/config", "key permission (perm), uid, position mode (5 req/2 s)", 2, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/account/balance", "trading account balances and equity", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/asset/balances", "funding account balances", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/account/positions", "open positions with attached TP/SL", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/account/positions-history", "closed positions (3 months)", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/trade/fills-history", "fills per instType (3 months)", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/trade/orders-history", "orders of the last 7 days (state changes)", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/trade/orders-history-archive", "orders (3 months)", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/trade/orders-pending", "open orders", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/trade/orders-algo-pending", "untriggered algo (TP/SL) orders", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/trade/orders-algo-history", "algo (TP/SL) order history (3 months)", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/account/bills-archive", "trading account ledger (3 months, 5 req/2 s)", 2, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/account/subtypes", "bill type / subType descriptions", 1, RequestMethod::Get, true},
    {kOkxHost, "/api/v5/asset/bills-history", "funding account ledger since 2021-02-01 (1 req/s)", 5, RequestMethod::Get, true},
};
// The one host table among these policies; the other six pass an empty list in its place. The
// alternatives are reachable from the policy only through this row.
constexpr AllowedHost kOkxHosts[] = {
    {kOkxHost, kOkxAlternatives},
};
// A row holds a method and a whole path but no host, which is why one-click-repay and
// one-click-repay-v2 are two rows. No path here is also in kOkxReads, so for this service the path
// alone separates the two tables. Some rows, such as trade/order, trade/order-algo, asset/transfer
// and asset/withdrawal, contain none of the parts in kOkxFragments, so the exact row is the only
// entry that covers them and has to stay.
constexpr ForbiddenEndpoint kOkxWrites[] = {
    {"POST", "/api/v5/trade/order"},
    {"POST", "/api/v5/trade/batch-orders"},
    {"POST", "/api/v5/trade/cancel-order"},
    {"POST", "/api/v5/trade/cancel-batch-orders"},
    {"POST", "/api/v5/trade/amend-order"},
    {"POST", "/api/v5/trade/amend-batch-orders"},
    {"POST", "/api/v5/trade/close-position"},
    {"POST", "/api/v5/trade/mass-cancel"},
    {"POST", "/api/v5/trade/cancel-all-after"},
    {"POST", "/api/v5/trade/order-precheck"},
    {"POST", "/api/v5/trade/order-algo"},
    {"POST", "/api/v5/trade/cancel-algos"},
    {"POST", "/api/v5/trade/amend-algos"},
    {"POST", "/api/v5/trade/easy-convert"},
    {"POST", "/api/v5/trade/one-click-repay"},
    {"POST", "/api/v5/trade/one-click-repay-v2"},
    {"POST", "/api/v5/asset/convert/trade"},
    {"POST", "/api/v5/asset/convert/estimate-quote"},
    {"POST", "/api/v5/account/set-leverage"},
    {"POST", "/api/v5/account/set-position-mode"},
    {"POST", "/api/v5/account/position/margin-balance"},
    {"POST", "/api/v5/account/set-greeks"},
    {"POST", "/api/v5/account/set-isolated-mode"},
    {"POST", "/api/v5/account/set-account-level"},
    {"POST", "/api/v5/account/account-level-switch-preset"},
    {"POST", "/api/v5/account/set-fee-type"},
    {"POST", "/api/v5/account/set-auto-loan"},
    {"POST", "/api/v5/account/set-auto-repay"},
    {"POST", "/api/v5/account/set-auto-earn"},
    {"POST", "/api/v5/account/set-collateral-assets"},
    {"POST", "/api/v5/account/set-riskOffset-amt"},
    {"POST", "/api/v5/account/set-settle-currency"},
    {"POST", "/api/v5/account/set-trading-config"},
    {"POST", "/api/v5/account/activate-option"},
    {"POST", "/api/v5/account/activate-feature"},
    {"POST", "/api/v5/account/mmp-reset"},
    {"POST", "/api/v5/account/mmp-config"},
    {"POST", "/api/v5/account/move-positions"},
    {"POST", "/api/v5/account/demo-adjust-balance"},
    {"POST", "/api/v5/account/spot-manual-borrow-repay"},
    {"POST", "/api/v5/account/position-builder"},
    {"POST", "/api/v5/account/position-builder-graph"},
    {"POST", "/api/v5/asset/transfer"},
    {"POST", "/api/v5/asset/withdrawal"},
    {"POST", "/api/v5/asset/cancel-withdrawal"},
    {"POST", "/api/v5/asset/subaccount/transfer"},
    {"POST", "/api/v5/fiat/create-withdrawal"},
    {"POST", "/api/v5/fiat/cancel-withdrawal"},
    {"POST", "/api/v5/fiat/buy-sell/quote"},
    {"POST", "/api/v5/fiat/buy-sell/trade"},
    {"POST", "/api/v5/sprd/order"},
    {"POST", "/api/v5/sprd/cancel-order"},
    {"POST", "/api/v5/sprd/amend-order"},
    {"POST", "/api/v5/sprd/mass-cancel"},
    {"POST", "/api/v5/sprd/cancel-all-after"},
    {"POST", "/api/v5/rfq/create-rfq"},
    {"POST", "/api/v5/rfq/cancel-rfq"},
    {"POST", "/api/v5/rfq/cancel-batch-rfqs"},
    {"POST", "/api/v5/rfq/cancel-all-rfqs"},
    {"POST", "/api/v5/rfq/execute-quote"},
    {"POST", "/api/v5/rfq/maker-instrument-settings"},
    {"POST", "/api/v5/rfq/mmp-reset"},
    {"POST", "/api/v5/rfq/mmp-config"},
    {"POST", "/api/v5/rfq/create-quote"},
    {"POST", "/api/v5/rfq/cancel-quote"},
    {"POST", "/api/v5/rfq/cancel-batch-quotes"},
    {"POST", "/api/v5/rfq/cancel-all-quotes"},
    {"POST", "/api/v5/rfq/cancel-all-after"},
    {"POST", "/api/v5/tradingBot/grid/order-algo"},
    {"POST", "/api/v5/tradingBot/grid/stop-order-algo"},
    {"POST", "/api/v5/tradingBot/grid/withdraw-income"},
    {"POST", "/api/v5/tradingBot/dca/create"},
    {"POST", "/api/v5/tradingBot/signal/sub-order"},
    {"POST", "/api/v5/tradingBot/recurring/order-algo"},
    {"POST", "/api/v5/copytrading/algo-order"},
    {"POST", "/api/v5/copytrading/close-subposition"},
    {"POST", "/api/v5/copytrading/set-instruments"},
    {"POST", "/api/v5/copytrading/amend-profit-sharing-ratio"},
    {"POST", "/api/v5/copytrading/first-copy-settings"},
    {"POST", "/api/v5/copytrading/amend-copy-settings"},
    {"POST", "/api/v5/copytrading/stop-copy-trading"},
    {"POST", "/api/v5/copytrade/create-sgl-link"},
    {"POST", "/api/v5/users/subaccount/create-subaccount"},
    {"POST", "/api/v5/users/subaccount/apikey"},
    {"POST", "/api/v5/users/subaccount/modify-apikey"},
    {"POST", "/api/v5/users/subaccount/delete-apikey"},
    {"POST", "/api/v5/users/subaccount/set-transfer-out"},
};
// None of these parts occurs in a path of kOkxReads, and a new one has to be checked against that
// table too. A bare "order" would hit the read trade/orders-history, so narrower parts such as
// "batch-orders" and "order-precheck" stand here. All parts are lower case while the table above
// spells "tradingBot", so "/tradingbot/" can match only a path that was folded to lower case.
// "/finance/" reaches further than kOkxWrites, which has no row with it.
constexpr std::string_view kOkxFragments[] = {
    "cancel", "amend", "batch-orders", "close-position", "order-precheck", "convert/trade", "estimate-quote",
    "/set-", "margin-balance", "level-switch", "activate-", "mmp-", "move-positions", "demo-adjust",
    "borrow-repay", "position-builder", "subaccount/transfer", "create-", "buy-sell", "/tradingbot/",
    "/copytrading/", "/copytrade/", "/finance/", "-apikey", "/rfq/", "/sprd/", "execute-quote",
};

// ---- Bitget ----
constexpr std::string_view kBitgetHost = "api.bitget.com";
// The v2 rows keep spot and futures (mix) apart, while the v3 rows deal with the unified account;
// the text of account/settings names the mode that tells the two apart. Ledgers read in 30-day
// windows over 90 days take at least 3 requests for the whole span. The spot and futures
// history-candles reads give at most 200 a request against 1000 for candles, so 1000 older candles
// take at least 5. Against the 5.0 in bitget_policy, rows quoted at 1/s carry 5, since 5.0 / 5 =
// 1.
constexpr ReadEndpoint kBitgetReads[] = {
    {kBitgetHost, "/api/v2/public/time", "server time (clock skew)", 1, RequestMethod::Get, false},
    {kBitgetHost, "/api/v2/spot/public/symbols", "spot symbols", 1, RequestMethod::Get, false},
    {kBitgetHost, "/api/v2/mix/market/contracts", "futures contracts", 1, RequestMethod::Get, false},
    {kBitgetHost, "/api/v2/spot/market/candles", "spot candles (max 1000)", 1, RequestMethod::Get, false},
    {kBitgetHost, "/api/v2/spot/market/history-candles", "older spot candles (max 200)", 1, RequestMethod::Get, false},
    {kBitgetHost, "/api/v2/mix/market/candles", "futures candles (max 1000)", 1, RequestMethod::Get, false},
    {kBitgetHost, "/api/v2/mix/market/history-candles", "older futures candles (max 200)", 1, RequestMethod::Get, false},
    {kBitgetHost, "/api/v2/spot/account/info", "API key authorities (1/s)", 5, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/account/all-account-balance", "USDT value of every account (equity, 1/s)", 5, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/spot/account/assets", "spot balances", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/spot/account/bills", "spot ledger (bills, 90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/spot/trade/fills", "spot fills (90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/spot/trade/history-orders", "spot order history (90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/spot/trade/unfilled-orders", "open spot orders with preset TP/SL", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/mix/account/accounts", "futures accounts", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/mix/position/all-position", "open futures positions (5/s)", 2, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/mix/order/fills", "futures fills (3-month windows)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/mix/order/orders-history", "futures order history (90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/mix/order/orders-pending", "open futures orders with preset TP/SL", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/mix/order/orders-plan-history", "futures TP/SL plan history", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v2/mix/account/bill", "futures ledger incl. funding (30-day windows, 90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/account/info", "API key permissions (UTA)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/account/settings", "account mode (classic / unified) and hold mode", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/account/assets", "unified balances and equity", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/account/financial-records", "unified ledger (30-day windows, 90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/trade/fills", "unified fills (30-day windows, 90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/trade/history-orders", "unified order history (30-day windows, 90 days)", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/trade/unfilled-orders", "unified open orders", 1, RequestMethod::Get, true},
    {kBitgetHost, "/api/v3/position/current-position", "unified open positions", 1, RequestMethod::Get, true},
};
// Not limited to methods that change something: the last three rows are GET requests for deposit
// and withdrawal addresses. The two withdrawal rows and wallet/subaccount-transfer contain no part
// from kBitgetFragments, because "/transfer" needs the slash and "sub-transfer" does not occur in
// "subaccount-transfer". Their exact rows are therefore the only entries that cover them.
constexpr ForbiddenEndpoint kBitgetWrites[] = {
    {"POST", "/api/v2/spot/trade/place-order"},
    {"POST", "/api/v2/spot/trade/batch-orders"},
    {"POST", "/api/v2/spot/trade/cancel-order"},
    {"POST", "/api/v2/spot/trade/batch-cancel-order"},
    {"POST", "/api/v2/spot/trade/cancel-symbol-order"},
    {"POST", "/api/v2/spot/trade/cancel-replace-order"},
    {"POST", "/api/v2/spot/trade/batch-cancel-replace-order"},
    {"POST", "/api/v2/spot/trade/place-plan-order"},
    {"POST", "/api/v2/spot/trade/modify-plan-order"},
    {"POST", "/api/v2/spot/trade/cancel-plan-order"},
    {"POST", "/api/v2/spot/trade/batch-cancel-plan-order"},
    {"POST", "/api/v2/spot/wallet/transfer"},
    {"POST", "/api/v2/spot/wallet/subaccount-transfer"},
    {"POST", "/api/v2/spot/wallet/withdrawal"},
    {"POST", "/api/v2/spot/wallet/cancel-withdrawal"},
    {"POST", "/api/v2/spot/wallet/modify-deposit-account"},
    {"POST", "/api/v2/spot/account/upgrade"},
    {"POST", "/api/v2/spot/account/switch-deduct"},
    {"POST", "/api/v2/mix/order/place-order"},
    {"POST", "/api/v2/mix/order/click-backhand"},
    {"POST", "/api/v2/mix/order/batch-place-order"},
    {"POST", "/api/v2/mix/order/modify-order"},
    {"POST", "/api/v2/mix/order/cancel-order"},
    {"POST", "/api/v2/mix/order/batch-cancel-orders"},
    {"POST", "/api/v2/mix/order/close-positions"},
    {"POST", "/api/v2/mix/order/cancel-all-orders"},
    {"POST", "/api/v2/mix/order/place-plan-order"},
    {"POST", "/api/v2/mix/order/modify-plan-order"},
    {"POST", "/api/v2/mix/order/cancel-plan-order"},
    {"POST", "/api/v2/mix/order/place-tpsl-order"},
    {"POST", "/api/v2/mix/order/place-pos-tpsl"},
    {"POST", "/api/v2/mix/order/modify-tpsl-order"},
    {"POST", "/api/v2/mix/account/set-all-leverage"},
    {"POST", "/api/v2/mix/account/set-leverage"},
    {"POST", "/api/v2/mix/account/set-margin"},
    {"POST", "/api/v2/mix/account/set-auto-margin"},
    {"POST", "/api/v2/mix/account/set-margin-mode"},
    {"POST", "/api/v2/mix/account/set-position-mode"},
    {"POST", "/api/v2/mix/account/set-asset-mode"},
    {"POST", "/api/v2/mix/account/union-convert"},
    {"POST", "/api/v2/margin/crossed/place-order"},
    {"POST", "/api/v2/margin/crossed/account/borrow"},
    {"POST", "/api/v2/margin/crossed/account/repay"},
    {"POST", "/api/v2/margin/isolated/place-order"},
    {"POST", "/api/v2/margin/isolated/account/borrow"},
    {"POST", "/api/v2/margin/isolated/account/repay"},
    {"POST", "/api/v3/trade/place-order"},
    {"POST", "/api/v3/trade/modify-order"},
    {"POST", "/api/v3/trade/cancel-order"},
    {"POST", "/api/v3/trade/place-batch"},
    {"POST", "/api/v3/trade/batch-modify-order"},
    {"POST", "/api/v3/trade/cancel-batch"},
    {"POST", "/api/v3/trade/cancel-symbol-order"},
    {"POST", "/api/v3/trade/countdown-cancel-all"},
    {"POST", "/api/v3/trade/close-positions"},
    {"POST", "/api/v3/trade/place-strategy-order"},
    {"POST", "/api/v3/trade/modify-strategy-order"},
    {"POST", "/api/v3/trade/cancel-strategy-order"},
    {"POST", "/api/v3/account/set-leverage"},
    {"POST", "/api/v3/account/set-hold-mode"},
    {"POST", "/api/v3/account/switch"},
    {"POST", "/api/v3/account/adjust-account-mode"},
    {"POST", "/api/v3/account/move-positions"},
    {"POST", "/api/v3/account/borrow"},
    {"POST", "/api/v3/account/repay"},
    {"POST", "/api/v3/account/withdrawal"},
    {"POST", "/api/v3/account/cancel-withdrawal"},
    {"POST", "/api/v3/account/transfer"},
    {"POST", "/api/v3/account/sub-transfer"},
    {"GET", "/api/v2/spot/wallet/deposit-address"},
    {"GET", "/api/v3/account/deposit-address"},
    {"GET", "/api/v3/account/withdraw-address"},
};
// The hyphen in "/set-" is needed, because "/set" would also hit the read
// /api/v3/account/settings. Likewise "position" alone would hit mix/position/all-position, so the
// list has "close-position" and "move-positions". One part can cover many rows: "place" is found
// in place-order, in batch-place-order and, inside "replace", in cancel-replace-order. "create-",
// "delete-" and "freeze-" match no row of kBitgetWrites and so reach beyond that table.
constexpr std::string_view kBitgetFragments[] = {
    "place", "cancel", "modify", "batch", "close-position", "click-backhand", "/set-", "union-convert",
    "borrow", "repay", "upgrade", "switch", "create-", "delete-", "freeze-", "adjust-", "move-positions",
    "/transfer", "sub-transfer", "deposit-address", "withdraw-address", "countdown",
};

// ---- Kucoin ----
constexpr std::string_view kKucoinSpotHost = "api.kucoin.com";
// find_read does not compare hosts, so a method and path used on one of the two hosts must not be
// added for the other: the first row would be returned for both.
constexpr std::string_view kKucoinFuturesHost = "api-futures.kucoin.com";
// Spot and unified rows use the spot host, the classic futures rows the futures host, and similar
// paths belong to different markets: fills are /api/v1/hf/fills on the first and /api/v1/fills on
// the second. Windows make long histories costly. The account ledger goes back 1 year in 24 h
// windows, so a full year takes at least 365 requests; futures fills over 3 months in 7-day
// windows take about 13. Reads marked "per symbol" multiply this by the number of symbols.
constexpr ReadEndpoint kKucoinReads[] = {
    {kKucoinSpotHost, "/api/v1/timestamp", "server time (clock skew)", 3, RequestMethod::Get, false},
    {kKucoinSpotHost, "/api/v2/symbols", "spot symbols", 4, RequestMethod::Get, false},
    {kKucoinSpotHost, "/api/v1/market/candles", "spot candles (max 1500)", 3, RequestMethod::Get, false},
    {kKucoinSpotHost, "/api/v1/user/api-key", "API key permissions", 20, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/user/api-key", "API key permissions (UTA)", 30, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/account/mode", "account mode (CLASSIC / UNIFIED)", 30, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/v1/accounts", "spot and funding balances", 5, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/v1/accounts/ledgers", "account ledger (24 h windows, 1 year)", 2, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/v1/hf/fills", "spot fills (7 days, per symbol)", 2, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/v1/hf/orders/done", "spot closed orders (7 days, per symbol)", 2, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/v1/hf/orders/active", "open spot orders (per symbol)", 2, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/v1/stop-order", "untriggered spot stop orders", 8, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/unified/account/balance", "unified balances", 5, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/account/ledger", "unified ledger", 2, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/unified/order/execution", "unified fills", 4, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/unified/order/history", "unified order history", 4, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/unified/order/open-list", "unified open orders", 4, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/unified/position/open-list", "unified open positions", 3, RequestMethod::Get, true},
    {kKucoinSpotHost, "/api/ua/v2/position/funding-history", "unified funding payments", 15, RequestMethod::Get, true},
    {kKucoinFuturesHost, "/api/v1/contracts/active", "futures contracts", 3, RequestMethod::Get, false},
    {kKucoinFuturesHost, "/api/v1/kline/query", "futures candles (max 500)", 3, RequestMethod::Get, false},
    {kKucoinFuturesHost, "/api/v1/account-overview", "futures equity (needs the Futures permission)", 5, RequestMethod::Get, true},
    {kKucoinFuturesHost, "/api/v1/positions", "open futures positions", 2, RequestMethod::Get, true},
    {kKucoinFuturesHost, "/api/v1/fills", "futures fills (3 months, 7-day windows)", 5, RequestMethod::Get, true},
    {kKucoinFuturesHost, "/api/v1/orders", "futures order list (read; POST/DELETE are denied)", 2, RequestMethod::Get, true},
    {kKucoinFuturesHost, "/api/v1/funding-history", "funding payments (6 months, per symbol)", 5, RequestMethod::Get, true},
    {kKucoinFuturesHost, "/api/v1/stopOrders", "untriggered futures stop / TP / SL orders", 6, RequestMethod::Get, true},
};
// Here the method matters as much as the path: /api/v1/orders, /api/v1/stop-order,
// /api/v1/stopOrders and /api/ua/v2/account/mode are GET rows in kKucoinReads and POST or DELETE
// rows in this table. The template /api/v1/hf/orders/{} would even fit the read hf/orders/active,
// and only DELETE against GET keeps them apart. As "{}" stands for a variable part, /api/v1/orders
// needs a row without it as well. The two GET rows at the end are forbidden although they only
// fetch.
constexpr ForbiddenEndpoint kKucoinWrites[] = {
    {"POST", "/api/v1/hf/orders"},
    {"POST", "/api/v1/hf/orders/sync"},
    {"POST", "/api/v1/hf/orders/test"},
    {"POST", "/api/v1/hf/orders/multi"},
    {"POST", "/api/v1/hf/orders/multi/sync"},
    {"POST", "/api/v1/hf/orders/alter"},
    {"POST", "/api/v1/hf/orders/dead-cancel-all"},
    {"POST", "/api/v1/orders"},
    {"POST", "/api/v1/orders/test"},
    {"POST", "/api/v1/orders/multi"},
    {"POST", "/api/v1/stop-order"},
    {"POST", "/api/v3/oco/order"},
    {"POST", "/api/v3/hf/margin/order"},
    {"POST", "/api/v3/hf/margin/order/test"},
    {"POST", "/api/v1/margin/order"},
    {"POST", "/api/v3/margin/borrow"},
    {"POST", "/api/v3/margin/repay"},
    {"POST", "/api/v3/position/update-user-leverage"},
    {"POST", "/api/v3/purchase"},
    {"POST", "/api/v3/redeem"},
    {"POST", "/api/v3/lend/purchase/update"},
    {"POST", "/api/v1/st-orders"},
    {"POST", "/api/v2/position/changeMarginMode"},
    {"POST", "/api/v2/position/batchChangeMarginMode"},
    {"POST", "/api/v2/position/switchPositionMode"},
    {"POST", "/api/v2/changeCrossUserLeverage"},
    {"POST", "/api/v1/position/margin/deposit-margin"},
    {"POST", "/api/v1/margin/withdrawMargin"},
    {"POST", "/api/v1/position/margin/auto-deposit-status"},
    {"POST", "/api/v1/position/risk-limit-level/change"},
    {"POST", "/api/v1/copy-trade/futures/orders"},
    {"POST", "/api/v3/accounts/universal-transfer"},
    {"POST", "/api/v2/accounts/inner-transfer"},
    {"POST", "/api/v2/accounts/sub-transfer"},
    {"POST", "/api/v3/transfer-out"},
    {"POST", "/api/v1/transfer-in"},
    {"POST", "/api/v3/withdrawals"},
    {"POST", "/api/v1/withdrawals"},
    {"POST", "/api/v3/deposit-address/create"},
    {"POST", "/api/v1/deposit-addresses"},
    {"POST", "/api/v2/sub/user/created"},
    {"POST", "/api/v1/sub/api-key"},
    {"POST", "/api/v1/sub/api-key/update"},
    {"POST", "/api/v1/earn/orders"},
    {"POST", "/api/v1/convert/order"},
    {"POST", "/api/ua/v2/unified/order/place"},
    {"POST", "/api/ua/v2/unified/order/amend"},
    {"POST", "/api/ua/v2/unified/order/cancel"},
    {"POST", "/api/ua/v2/account/mode"},
    {"POST", "/api/ua/v2/unified/position/margin-mode"},
    {"POST", "/api/ua/v2/account/transfer"},
    {"POST", "/api/ua/v2/asset/withdrawal"},
    {"DELETE", "/api/v1/hf/orders/{}"},
    {"DELETE", "/api/v1/hf/orders/sync/{}"},
    {"DELETE", "/api/v1/hf/orders/client-order/{}"},
    {"DELETE", "/api/v1/hf/orders/cancel/{}"},
    {"DELETE", "/api/v1/hf/orders"},
    {"DELETE", "/api/v1/hf/orders/cancelAll"},
    {"DELETE", "/api/v1/orders/{}"},
    {"DELETE", "/api/v1/orders"},
    {"DELETE", "/api/v1/stop-order/{}"},
    {"DELETE", "/api/v1/stop-order/cancel"},
    {"DELETE", "/api/v3/oco/order/{}"},
    {"DELETE", "/api/v3/hf/margin/orders/{}"},
    {"DELETE", "/api/v1/orders/multi-cancel"},
    {"DELETE", "/api/v3/orders"},
    {"DELETE", "/api/v1/stopOrders"},
    {"DELETE", "/api/v1/copy-trade/futures/orders"},
    {"DELETE", "/api/v1/withdrawals/{}"},
    {"DELETE", "/api/v1/sub/api-key"},
    {"GET", "/api/ua/v2/account/fee/kcs-deduct"},
    {"GET", "/api/ua/v2/asset/deposit/address"},
};
// A part carries no method, so it cannot stand for a path that is also a read: "stop-order" would
// hit the GET of /api/v1/stop-order. "mode" alone would hit the read account/mode, so the list has
// "margin-mode" and "marginmode" for the two spellings in kKucoinWrites, the second matching
// changeMarginMode only in lower case. "bullet" and "rate-limit" match no row of that table.
constexpr std::string_view kKucoinFragments[] = {
    "cancel", "withdraw", "deposit", "transfer", "/sub/", "kcs-deduct", "borrow", "repay", "purchase",
    "redeem", "leverage", "marginmode", "margin-mode", "switch", "risk-limit", "alter", "/test", "multi",
    "st-orders", "rate-limit", "bullet", "convert", "/earn/", "create", "modify", "amend", "place",
};

// ---- Coinbase ----
constexpr std::string_view kCoinbaseHost = "api.coinbase.com";
// Paths with "{}" are templates, and find_read wants them in that form:
// "/api/v3/brokerage/market/products/{}/candles" is found, while the same path with a product id
// filled in is not. Two path families share the host, /api/v3/brokerage and /v2, and their account
// lists are separate reads with different ends: /api/v3/brokerage/accounts for balances and
// /v2/accounts for the accounts whose transactions can be read.
constexpr ReadEndpoint kCoinbaseReads[] = {
    {kCoinbaseHost, "/api/v3/brokerage/time", "server time (clock skew)", 1, RequestMethod::Get, false},
    {kCoinbaseHost, "/api/v3/brokerage/market/products", "product specifications (instruments)", 1, RequestMethod::Get, false},
    {kCoinbaseHost, "/api/v3/brokerage/market/products/{}/candles", "public candles (max 350)", 1, RequestMethod::Get, false},
    {kCoinbaseHost, "/api/v3/brokerage/key_permissions", "API key permissions", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/api/v3/brokerage/accounts", "balances per currency", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/api/v3/brokerage/portfolios/{}", "portfolio breakdown (equity, unrealised P&L)", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/api/v3/brokerage/orders/historical/fills", "fill history", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/api/v3/brokerage/orders/historical/batch", "order history", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/api/v3/brokerage/cfm/balance_summary", "US futures margin summary", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/api/v3/brokerage/cfm/positions", "US futures open positions", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/v2/accounts", "Coinbase App accounts", 1, RequestMethod::Get, true},
    {kCoinbaseHost, "/v2/accounts/{}/transactions", "Coinbase App transactions (deposits, withdrawals, sends, rewards)", 1, RequestMethod::Get, true},
};
// Two templates are also reads and differ only in the method: portfolios/{} is a GET in
// kCoinbaseReads and a PUT and DELETE here, and /v2/accounts/{}/transactions is a GET there and a
// POST here. No part in kCoinbaseFragments covers them, nor could one without hitting the reads.
// The commit rows hold two variable parts, so each "{}" stands for its own value.
constexpr ForbiddenEndpoint kCoinbaseWrites[] = {
    {"POST", "/api/v3/brokerage/orders"},
    {"POST", "/api/v3/brokerage/orders/batch_cancel"},
    {"POST", "/api/v3/brokerage/orders/edit"},
    {"POST", "/api/v3/brokerage/orders/edit_preview"},
    {"POST", "/api/v3/brokerage/orders/preview"},
    {"POST", "/api/v3/brokerage/orders/close_position"},
    {"POST", "/api/v3/brokerage/portfolios"},
    {"POST", "/api/v3/brokerage/portfolios/move_funds"},
    {"POST", "/api/v3/brokerage/cfm/sweeps/schedule"},
    {"POST", "/api/v3/brokerage/cfm/intraday/margin_setting"},
    {"POST", "/api/v3/brokerage/convert/quote"},
    {"POST", "/api/v3/brokerage/convert/trade/{}"},
    {"POST", "/api/v3/brokerage/intx/allocate"},
    {"POST", "/api/v3/brokerage/intx/multi_asset_collateral"},
    {"POST", "/v2/accounts/{}/transactions"},
    {"POST", "/v2/accounts/{}/deposits"},
    {"POST", "/v2/accounts/{}/deposits/{}/commit"},
    {"POST", "/v2/accounts/{}/withdrawals"},
    {"POST", "/v2/accounts/{}/withdrawals/{}/commit"},
    {"POST", "/v2/accounts/{}/addresses"},
    {"PUT", "/api/v3/brokerage/portfolios/{}"},
    {"DELETE", "/api/v3/brokerage/portfolios/{}"},
    {"DELETE", "/api/v3/brokerage/cfm/sweeps"},
};
// "batch" is left out because the read orders/historical/batch contains it; orders/batch_cancel is
// covered by "cancel" instead. "close_position" is spelled in full since "position" would hit the
// read cfm/positions. The underscores follow this service's paths, so the hyphenated parts of the
// other tables would not match here. "edit" covers both orders/edit and orders/edit_preview, and
// "deposits" covers the plain row and its commit row.
constexpr std::string_view kCoinbaseFragments[] = {
    "cancel", "edit", "preview", "close_position", "move_funds", "sweeps", "margin_setting", "convert",
    "allocate", "multi_asset_collateral", "commit", "deposits", "withdrawals", "addresses",
};

// ---- Flex ----
constexpr std::string_view kFlexHost = "ndcdyn.interactivebrokers.com";
// The two reads work in order: SendRequest starts the report and returns a reference code, and
// GetStatement fetches the report with that code. The paths are in mixed case and find_read
// compares case, so callers have to spell them exactly like this.
constexpr ReadEndpoint kFlexReads[] = {
    {kFlexHost, "/AccountManagement/FlexWebService/SendRequest", "Avvia la generazione di una Flex Query già configurata (token + query id, v=3)", 1, RequestMethod::Get, true},
    {kFlexHost, "/AccountManagement/FlexWebService/GetStatement", "Scarica il report generato (reference code restituito da SendRequest)", 1, RequestMethod::Get, true},
};
// One order path, with and without its /v1/api prefix, because a row spells a path from its start.
// Both rows also contain "iserver" and "order" from kFlexFragments.
constexpr ForbiddenEndpoint kFlexWrites[] = {
    {"POST", "/iserver/account/{}/orders"},
    {"POST", "/v1/api/iserver/account/{}/orders"},
};
// Short, wide parts are possible here because neither of the two read paths contains them, even in
// lower case. In the OKX table "order" would hit several reads.
constexpr std::string_view kFlexFragments[] = {
    "iserver", "order", "withdraw", "transfer", "trade",
};

// ---- Ctrader ----
constexpr std::string_view kCtraderHost = "openapi.ctrader.com";
// Code exchange and token refresh share this one path and differ in grant_type, so a lookup by
// path cannot tell which of the two a request is.
constexpr ReadEndpoint kCtraderReads[] = {
    {kCtraderHost, "/apps/token", "Scambio del codice OAuth e refresh del token (grant_type=authorization_code | refresh_token)", 1, RequestMethod::Get, true},
};
// These parts suit a path only. The host openapi.ctrader.com itself contains "trade", so a test
// over the whole URL would match the token read as well.
constexpr std::string_view kCtraderFragments[] = {
    "order", "withdraw", "transfer", "trade",
};

// ---- Ecb ----
constexpr std::string_view kEcbHost = "www.ecb.europa.eu";
// Both files are public, hence the false flag. The names differ only in "-90d", and as find_read
// compares the whole path, asking for one never returns the other.
constexpr ReadEndpoint kEcbReads[] = {
    {kEcbHost, "/stats/eurofxref/eurofxref-hist.xml", "ECB reference rates, full history", 1, RequestMethod::Get, false},
    {kEcbHost, "/stats/eurofxref/eurofxref-hist-90d.xml", "ECB reference rates, last 90 days", 1, RequestMethod::Get, false},
};

}  // namespace

// The policy is a compile-time constant built on tables with static storage, so the returned
// reference stays valid for the whole run and threads can read it without a lock. named_policies
// relies on this when it stores the address. The other functions below work the same way.
const EndpointPolicy& okx_policy() {
  // Values go by position: reads, hosts, forbidden rows, path parts, two numbers and the provider.
  static constexpr EndpointPolicy kPolicy{kOkxReads, kOkxHosts, kOkxWrites, kOkxFragments, 5.0, 5, core::ProviderId::Okx};
  return kPolicy;
}

const EndpointPolicy& bitget_policy() {
  // The empty list holds the place of the host table. Leaving it out would put kBitgetWrites in
  // that position.
  static constexpr EndpointPolicy kPolicy{kBitgetReads, {}, kBitgetWrites, kBitgetFragments, 5.0, 10, core::ProviderId::Bitget};
  return kPolicy;
}

const EndpointPolicy& kucoin_policy() {
  // No host table although the reads use two hosts; both names come from the rows themselves. Row
  // numbers here run from 2 to 30, against 1 to 5 for OKX and Bitget, and the 20.0 and 100 belong
  // to that scale, so a number copied from another service's row would not fit.
  static constexpr EndpointPolicy kPolicy{kKucoinReads, {}, kKucoinWrites, kKucoinFragments, 20.0, 100, core::ProviderId::Kucoin};
  return kPolicy;
}

const EndpointPolicy& coinbase_policy() {
  // Every row of kCoinbaseReads carries 1, so no read weighs more than another against these two
  // numbers.
  static constexpr EndpointPolicy kPolicy{kCoinbaseReads, {}, kCoinbaseWrites, kCoinbaseFragments, 2.5, 10, core::ProviderId::Coinbase};
  return kPolicy;
}

const EndpointPolicy& flex_policy() {
  // The provider is InteractiveBrokers, while named_policies lists the policy as "flex"; a search
  // for one name does not find the other.
  static constexpr EndpointPolicy kPolicy{kFlexReads, {}, kFlexWrites, kFlexFragments, 1.0, 1, core::ProviderId::InteractiveBrokers};
  return kPolicy;
}

const EndpointPolicy& ctrader_token_policy() {
  // Hosts and forbidden rows are both empty, so besides the single read this policy holds only the
  // path parts.
  static constexpr EndpointPolicy kPolicy{kCtraderReads, {}, {}, kCtraderFragments, 1.0, 2, core::ProviderId::Ctrader};
  return kPolicy;
}

const EndpointPolicy& ecb_rates_policy() {
  // Hosts, forbidden rows and path parts are all empty: the two rows of kEcbReads are the only
  // path rules here. The provider is ReferenceData, as these files hold exchange rates and no
  // account data.
  static constexpr EndpointPolicy kPolicy{kEcbReads, {}, {}, {}, 0.5, 2, core::ProviderId::ReferenceData};
  return kPolicy;
}

}  // namespace kavro::net
