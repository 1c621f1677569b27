//+------------------------------------------------------------------+
//| Kavro_Bridge.mq5
//|
//| Kavro Bridge: a read-only, live exporter of the account history.
//| Attach it once to any chart. It exports at start, after every trade
//| event or order change and every few minutes, for as long as the
//| terminal is open. It works with algorithmic trading disabled and
//| never trades.
//|
//| It only reads account, history, order, position, symbol and price
//| data, and it only writes UTF-8 CSV and JSON files into the shared
//| folder of the terminals:
//|   ...\Terminal\Common\Files\Kavro\<server>_<login>\
//| It contains no trading function, no include of other sources, no DLL
//| import and no network call. Log in with the investor (read-only)
//| password and keep algorithmic trading switched off.
//|
//| Files: deals.csv, orders.csv, positions.csv, symbols.csv,
//| rates\<symbol>_<TF>.csv, rates_index.csv and account.json, which is
//| written last and ends with "complete": true.
//| All times in the files are broker server times.
//+------------------------------------------------------------------+
#property version     "1.00"
#property description "Kavro Bridge: esporta in sola lettura storico, posizioni e simboli e li tiene aggiornati. Non opera mai."

input int             InpIntervalMin   = 5;         // Aggiornamento periodico (minuti)
input int             InpRatesEveryMin = 60;        // Candele: riesporta ogni (minuti)
input int             InpHistoryDays   = 0;         // Giorni di storico (0 = tutto)
input ENUM_TIMEFRAMES InpRatesTF       = PERIOD_H1; // Timeframe candele principale
input int             InpRatesMaxBars  = 50000;     // Barre massime per simbolo (timeframe principale)
input ENUM_TIMEFRAMES InpFineTF        = PERIOD_M5; // Timeframe candele fine
input int             InpFineDays      = 30;        // Giorni di candele fini (0 = nessuna)

#define KAVRO_EXPORTER_VERSION "1.2.0"
#define KAVRO_CHECK_SEC        10
#define KAVRO_SETTLE_SEC       10

string g_symbols[];
string g_json[];

string KavroSafeName(string text)
  {
   string out = text;
   StringReplace(out, "\\", "_");
   StringReplace(out, "/", "_");
   StringReplace(out, ":", "_");
   StringReplace(out, "*", "_");
   StringReplace(out, "?", "_");
   StringReplace(out, "\"", "_");
   StringReplace(out, "<", "_");
   StringReplace(out, ">", "_");
   StringReplace(out, "|", "_");
   StringReplace(out, " ", "_");
   return out;
  }

// A text cell: quoted, inner quotes doubled, only when it holds a comma, a quote or a line break.
string KavroCsv(string text)
  {
   if(StringFind(text, ",") < 0 && StringFind(text, "\"") < 0 && StringFind(text, "\r") < 0 && StringFind(text, "\n") < 0)
      return text;
   string quoted = text;
   StringReplace(quoted, "\"", "\"\"");
   return "\"" + quoted + "\"";
  }

// A JSON string; every control character is escaped, so account.json always parses.
string KavroJson(string text)
  {
   string out = "\"";
   int n = StringLen(text);
   for(int i = 0; i < n; i++)
     {
      ushort c = StringGetCharacter(text, i);
      if(c == '\\')
         out += "\\\\";
      else if(c == '"')
         out += "\\\"";
      else if(c == '\r')
         out += "\\r";
      else if(c == '\n')
         out += "\\n";
      else if(c == '\t')
         out += "\\t";
      else if(c < 0x20)
         out += StringFormat("\\u%04X", c);
      else
         out += ShortToString(c);
     }
   return out + "\"";
  }

string KavroBool(bool value)
  {
   return value ? "true" : "false";
  }

string KavroInt(long value)
  {
   return IntegerToString(value);
  }

void KavroAddSymbol(string symbol)
  {
   if(symbol == "")
      return;
   int n = ArraySize(g_symbols);
   for(int i = 0; i < n; i++)
      if(g_symbols[i] == symbol)
         return;
   ArrayResize(g_symbols, n + 1);
   g_symbols[n] = symbol;
  }

string KavroTfName(ENUM_TIMEFRAMES tf)
  {
   string name = EnumToString(tf);
   StringReplace(name, "PERIOD_", "");
   return name;
  }

void KavroJsonAdd(string key, string value)
  {
   int n = ArraySize(g_json);
   ArrayResize(g_json, n + 1);
   g_json[n] = "  " + KavroJson(key) + ": " + value;
  }

// A file is written as <name>.tmp and then moved onto <name>.
int KavroOpen(string path)
  {
   int h = FileOpen(path + ".tmp", FILE_WRITE | FILE_TXT | FILE_ANSI | FILE_COMMON, 0, CP_UTF8);
   if(h == INVALID_HANDLE)
      PrintFormat("Kavro: impossibile creare %s (errore %d)", path, GetLastError());
   return h;
  }

bool KavroClose(int h, string path)
  {
   FileClose(h);
   if(!FileMove(path + ".tmp", FILE_COMMON, path, FILE_COMMON | FILE_REWRITE))
     {
      PrintFormat("Kavro: impossibile rinominare %s (errore %d)", path, GetLastError());
      return false;
     }
   return true;
  }

void KavroLine(int h, string line)
  {
   FileWriteString(h, line + "\r\n");
  }

int KavroDigits(string symbol)
  {
   if(symbol == "")
      return 8;
   int d = (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS);
   return d > 0 ? d : 8;
  }

int KavroWriteDeals(string dir, int money)
  {
   string path = dir + "\\deals.csv";
   int h = KavroOpen(path);
   if(h == INVALID_HANDLE)
      return -1;
   KavroLine(h, "ticket,order,position_id,time,time_msc,type,entry,reason,symbol,volume,price,commission,swap,fee,profit,sl,tp,magic,comment,external_id");
   int rows = 0;
   int total = HistoryDealsTotal();
   for(int i = 0; i < total; i++)
     {
      ulong t = HistoryDealGetTicket(i);
      if(t == 0)
         continue;
      string symbol = HistoryDealGetString(t, DEAL_SYMBOL);
      int d = KavroDigits(symbol);
      ENUM_DEAL_TYPE type = (ENUM_DEAL_TYPE)HistoryDealGetInteger(t, DEAL_TYPE);
      if(type == DEAL_TYPE_BUY || type == DEAL_TYPE_SELL)
         KavroAddSymbol(symbol);
      string line = KavroInt((long)t)
                    + "," + KavroInt(HistoryDealGetInteger(t, DEAL_ORDER))
                    + "," + KavroInt(HistoryDealGetInteger(t, DEAL_POSITION_ID))
                    + "," + KavroInt(HistoryDealGetInteger(t, DEAL_TIME))
                    + "," + KavroInt(HistoryDealGetInteger(t, DEAL_TIME_MSC))
                    + "," + EnumToString(type)
                    + "," + EnumToString((ENUM_DEAL_ENTRY)HistoryDealGetInteger(t, DEAL_ENTRY))
                    + "," + EnumToString((ENUM_DEAL_REASON)HistoryDealGetInteger(t, DEAL_REASON))
                    + "," + KavroCsv(symbol)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_VOLUME), 8)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_PRICE), d)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_COMMISSION), money)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_SWAP), money)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_FEE), money)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_PROFIT), money)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_SL), d)
                    + "," + DoubleToString(HistoryDealGetDouble(t, DEAL_TP), d)
                    + "," + KavroInt(HistoryDealGetInteger(t, DEAL_MAGIC))
                    + "," + KavroCsv(HistoryDealGetString(t, DEAL_COMMENT))
                    + "," + KavroCsv(HistoryDealGetString(t, DEAL_EXTERNAL_ID));
      KavroLine(h, line);
      rows++;
     }
   KavroClose(h, path);
   return rows;
  }

int KavroWriteOrders(string dir)
  {
   string path = dir + "\\orders.csv";
   int h = KavroOpen(path);
   if(h == INVALID_HANDLE)
      return -1;
   KavroLine(h, "ticket,time_setup,time_setup_msc,time_done,time_done_msc,type,state,reason,symbol,volume_initial,volume_current,price_open,sl,tp,price_current,price_stoplimit,position_id,position_by_id,magic,comment");
   int rows = 0;
   int total = HistoryOrdersTotal();
   for(int i = 0; i < total; i++)
     {
      ulong t = HistoryOrderGetTicket(i);
      if(t == 0)
         continue;
      string symbol = HistoryOrderGetString(t, ORDER_SYMBOL);
      int d = KavroDigits(symbol);
      string line = KavroInt((long)t)
                    + "," + KavroInt(HistoryOrderGetInteger(t, ORDER_TIME_SETUP))
                    + "," + KavroInt(HistoryOrderGetInteger(t, ORDER_TIME_SETUP_MSC))
                    + "," + KavroInt(HistoryOrderGetInteger(t, ORDER_TIME_DONE))
                    + "," + KavroInt(HistoryOrderGetInteger(t, ORDER_TIME_DONE_MSC))
                    + "," + EnumToString((ENUM_ORDER_TYPE)HistoryOrderGetInteger(t, ORDER_TYPE))
                    + "," + EnumToString((ENUM_ORDER_STATE)HistoryOrderGetInteger(t, ORDER_STATE))
                    + "," + EnumToString((ENUM_ORDER_REASON)HistoryOrderGetInteger(t, ORDER_REASON))
                    + "," + KavroCsv(symbol)
                    + "," + DoubleToString(HistoryOrderGetDouble(t, ORDER_VOLUME_INITIAL), 8)
                    + "," + DoubleToString(HistoryOrderGetDouble(t, ORDER_VOLUME_CURRENT), 8)
                    + "," + DoubleToString(HistoryOrderGetDouble(t, ORDER_PRICE_OPEN), d)
                    + "," + DoubleToString(HistoryOrderGetDouble(t, ORDER_SL), d)
                    + "," + DoubleToString(HistoryOrderGetDouble(t, ORDER_TP), d)
                    + "," + DoubleToString(HistoryOrderGetDouble(t, ORDER_PRICE_CURRENT), d)
                    + "," + DoubleToString(HistoryOrderGetDouble(t, ORDER_PRICE_STOPLIMIT), d)
                    + "," + KavroInt(HistoryOrderGetInteger(t, ORDER_POSITION_ID))
                    + "," + KavroInt(HistoryOrderGetInteger(t, ORDER_POSITION_BY_ID))
                    + "," + KavroInt(HistoryOrderGetInteger(t, ORDER_MAGIC))
                    + "," + KavroCsv(HistoryOrderGetString(t, ORDER_COMMENT));
      KavroLine(h, line);
      rows++;
     }
   KavroClose(h, path);
   return rows;
  }

int KavroWritePositions(string dir, int money)
  {
   string path = dir + "\\positions.csv";
   int h = KavroOpen(path);
   if(h == INVALID_HANDLE)
      return -1;
   KavroLine(h, "ticket,identifier,time,time_msc,time_update_msc,type,symbol,volume,price_open,sl,tp,price_current,swap,profit,magic,comment");
   int rows = 0;
   int total = PositionsTotal();
   for(int i = 0; i < total; i++)
     {
      ulong t = PositionGetTicket(i);
      if(t == 0)
         continue;
      string symbol = PositionGetString(POSITION_SYMBOL);
      int d = KavroDigits(symbol);
      KavroAddSymbol(symbol);
      string line = KavroInt((long)t)
                    + "," + KavroInt(PositionGetInteger(POSITION_IDENTIFIER))
                    + "," + KavroInt(PositionGetInteger(POSITION_TIME))
                    + "," + KavroInt(PositionGetInteger(POSITION_TIME_MSC))
                    + "," + KavroInt(PositionGetInteger(POSITION_TIME_UPDATE_MSC))
                    + "," + EnumToString((ENUM_POSITION_TYPE)PositionGetInteger(POSITION_TYPE))
                    + "," + KavroCsv(symbol)
                    + "," + DoubleToString(PositionGetDouble(POSITION_VOLUME), 8)
                    + "," + DoubleToString(PositionGetDouble(POSITION_PRICE_OPEN), d)
                    + "," + DoubleToString(PositionGetDouble(POSITION_SL), d)
                    + "," + DoubleToString(PositionGetDouble(POSITION_TP), d)
                    + "," + DoubleToString(PositionGetDouble(POSITION_PRICE_CURRENT), d)
                    + "," + DoubleToString(PositionGetDouble(POSITION_SWAP), money)
                    + "," + DoubleToString(PositionGetDouble(POSITION_PROFIT), money)
                    + "," + KavroInt(PositionGetInteger(POSITION_MAGIC))
                    + "," + KavroCsv(PositionGetString(POSITION_COMMENT));
      KavroLine(h, line);
      rows++;
     }
   KavroClose(h, path);
   return rows;
  }

int KavroWriteSymbols(string dir)
  {
   string path = dir + "\\symbols.csv";
   int h = KavroOpen(path);
   if(h == INVALID_HANDLE)
      return -1;
   KavroLine(h, "symbol,description,path,digits,point,contract_size,tick_size,tick_value,volume_min,volume_max,volume_step,currency_base,currency_profit,currency_margin,calc_mode");
   int n = ArraySize(g_symbols);
   for(int i = 0; i < n; i++)
     {
      string s = g_symbols[i];
      int d = KavroDigits(s);
      string line = KavroCsv(s)
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_DESCRIPTION))
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_PATH))
                    + "," + KavroInt(d)
                    + "," + DoubleToString(SymbolInfoDouble(s, SYMBOL_POINT), d)
                    + "," + DoubleToString(SymbolInfoDouble(s, SYMBOL_TRADE_CONTRACT_SIZE), 8)
                    + "," + DoubleToString(SymbolInfoDouble(s, SYMBOL_TRADE_TICK_SIZE), d)
                    + "," + DoubleToString(SymbolInfoDouble(s, SYMBOL_TRADE_TICK_VALUE), 8)
                    + "," + DoubleToString(SymbolInfoDouble(s, SYMBOL_VOLUME_MIN), 8)
                    + "," + DoubleToString(SymbolInfoDouble(s, SYMBOL_VOLUME_MAX), 8)
                    + "," + DoubleToString(SymbolInfoDouble(s, SYMBOL_VOLUME_STEP), 8)
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_CURRENCY_BASE))
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_CURRENCY_PROFIT))
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_CURRENCY_MARGIN))
                    + "," + EnumToString((ENUM_SYMBOL_CALC_MODE)SymbolInfoInteger(s, SYMBOL_TRADE_CALC_MODE));
      KavroLine(h, line);
     }
   KavroClose(h, path);
   return n;
  }

// One rates file and its index row; nothing when the terminal has no bars.
void KavroWriteRates(string dir, string symbol, ENUM_TIMEFRAMES tf, bool fine, int index)
  {
   MqlRates bars[];
   ArraySetAsSeries(bars, false);
   int n = 0;
   if(!fine)
     {
      int count = InpRatesMaxBars;
      int cap = (int)TerminalInfoInteger(TERMINAL_MAXBARS);
      if(cap > 0 && cap < count)
         count = cap;
      n = CopyRates(symbol, tf, 0, count, bars);
     }
   else
     {
      datetime now = TimeTradeServer();
      n = CopyRates(symbol, tf, now - (datetime)InpFineDays * 86400, now, bars);
     }
   if(n <= 0)
     {
      PrintFormat("Kavro: nessuna barra %s %s (errore %d): saranno esportate al prossimo aggiornamento", symbol, KavroTfName(tf), GetLastError());
      return;
     }
   int d = KavroDigits(symbol);
   string name = KavroSafeName(symbol) + "_" + KavroTfName(tf) + ".csv";
   string path = dir + "\\rates\\" + name;
   int h = KavroOpen(path);
   if(h == INVALID_HANDLE)
      return;
   KavroLine(h, "time,open,high,low,close,tick_volume,spread,real_volume");
   for(int i = 0; i < n; i++)
     {
      KavroLine(h, KavroInt((long)bars[i].time)
                + "," + DoubleToString(bars[i].open, d)
                + "," + DoubleToString(bars[i].high, d)
                + "," + DoubleToString(bars[i].low, d)
                + "," + DoubleToString(bars[i].close, d)
                + "," + KavroInt((long)bars[i].tick_volume)
                + "," + KavroInt((long)bars[i].spread)
                + "," + KavroInt((long)bars[i].real_volume));
     }
   if(KavroClose(h, path) && index != INVALID_HANDLE)
      KavroLine(index, KavroCsv(symbol) + "," + KavroTfName(tf) + "," + KavroCsv("rates\\" + name) + "," + KavroInt(n)
                + "," + KavroInt((long)bars[0].time) + "," + KavroInt((long)bars[n - 1].time));
  }

void KavroWriteAllRates(string dir)
  {
   string path = dir + "\\rates_index.csv";
   int index = KavroOpen(path);
   if(index != INVALID_HANDLE)
      KavroLine(index, "symbol,timeframe,file,bars,first_time,last_time");
   int n = ArraySize(g_symbols);
   for(int i = 0; i < n; i++)
     {
      KavroWriteRates(dir, g_symbols[i], InpRatesTF, false, index);
      if(InpFineDays > 0 && InpFineTF != InpRatesTF)
         KavroWriteRates(dir, g_symbols[i], InpFineTF, true, index);
     }
   if(index != INVALID_HANDLE)
      KavroClose(index, path);
  }

// account.json, last of every export; "complete": true is its last member.
bool KavroWriteAccount(string dir, datetime server_now, datetime gmt_now, datetime history_from, int money, int deals, int orders, int positions, int symbols)
  {
   ArrayResize(g_json, 0);
   KavroJsonAdd("format", KavroJson("kavro-mt-bridge"));
   KavroJsonAdd("version", "1");
   KavroJsonAdd("platform", KavroJson("MT5"));
   KavroJsonAdd("exporter", KavroJson("ea"));
   KavroJsonAdd("exporter_version", KavroJson(KAVRO_EXPORTER_VERSION));
   KavroJsonAdd("update_interval_sec", KavroInt(InpIntervalMin * 60));
   KavroJsonAdd("login", KavroInt(AccountInfoInteger(ACCOUNT_LOGIN)));
   KavroJsonAdd("server", KavroJson(AccountInfoString(ACCOUNT_SERVER)));
   KavroJsonAdd("company", KavroJson(AccountInfoString(ACCOUNT_COMPANY)));
   KavroJsonAdd("name", KavroJson(AccountInfoString(ACCOUNT_NAME)));
   KavroJsonAdd("currency", KavroJson(AccountInfoString(ACCOUNT_CURRENCY)));
   KavroJsonAdd("currency_digits", KavroInt(AccountInfoInteger(ACCOUNT_CURRENCY_DIGITS)));
   KavroJsonAdd("leverage", KavroInt(AccountInfoInteger(ACCOUNT_LEVERAGE)));
   KavroJsonAdd("margin_mode", KavroJson(EnumToString((ENUM_ACCOUNT_MARGIN_MODE)AccountInfoInteger(ACCOUNT_MARGIN_MODE))));
   KavroJsonAdd("trade_mode", KavroJson(EnumToString((ENUM_ACCOUNT_TRADE_MODE)AccountInfoInteger(ACCOUNT_TRADE_MODE))));
   KavroJsonAdd("balance", KavroJson(DoubleToString(AccountInfoDouble(ACCOUNT_BALANCE), money)));
   KavroJsonAdd("credit", KavroJson(DoubleToString(AccountInfoDouble(ACCOUNT_CREDIT), money)));
   KavroJsonAdd("equity", KavroJson(DoubleToString(AccountInfoDouble(ACCOUNT_EQUITY), money)));
   KavroJsonAdd("margin", KavroJson(DoubleToString(AccountInfoDouble(ACCOUNT_MARGIN), money)));
   KavroJsonAdd("margin_free", KavroJson(DoubleToString(AccountInfoDouble(ACCOUNT_MARGIN_FREE), money)));
   KavroJsonAdd("profit", KavroJson(DoubleToString(AccountInfoDouble(ACCOUNT_PROFIT), money)));
   KavroJsonAdd("trade_allowed", KavroBool(AccountInfoInteger(ACCOUNT_TRADE_ALLOWED) != 0));
   KavroJsonAdd("trade_expert", KavroBool(AccountInfoInteger(ACCOUNT_TRADE_EXPERT) != 0));
   KavroJsonAdd("terminal_trade_allowed", KavroBool(TerminalInfoInteger(TERMINAL_TRADE_ALLOWED) != 0));
   KavroJsonAdd("mql_trade_allowed", KavroBool(MQLInfoInteger(MQL_TRADE_ALLOWED) != 0));
   KavroJsonAdd("time_trade_server", KavroInt((long)server_now));
   KavroJsonAdd("time_gmt", KavroInt((long)gmt_now));
   KavroJsonAdd("time_current", KavroInt((long)TimeCurrent()));
   KavroJsonAdd("server_gmt_offset_sec", KavroInt((long)server_now - (long)gmt_now));
   KavroJsonAdd("history_from", KavroInt((long)history_from));
   KavroJsonAdd("deals_count", KavroInt(deals));
   KavroJsonAdd("orders_count", KavroInt(orders));
   KavroJsonAdd("positions_count", KavroInt(positions));
   KavroJsonAdd("symbols_count", KavroInt(symbols));
   KavroJsonAdd("rates_timeframe", KavroJson(KavroTfName(InpRatesTF)));
   KavroJsonAdd("rates_fine_timeframe", KavroJson(KavroTfName(InpFineTF)));
   KavroJsonAdd("rates_fine_days", KavroInt(InpFineDays));
   KavroJsonAdd("terminal_build", KavroInt(TerminalInfoInteger(TERMINAL_BUILD)));
   KavroJsonAdd("terminal_data_path", KavroJson(TerminalInfoString(TERMINAL_DATA_PATH)));
   KavroJsonAdd("common_data_path", KavroJson(TerminalInfoString(TERMINAL_COMMONDATA_PATH)));
   KavroJsonAdd("complete", "true");
   string path = dir + "\\account.json";
   int h = KavroOpen(path);
   if(h == INVALID_HANDLE)
      return false;
   FileWriteString(h, "{\r\n");
   int n = ArraySize(g_json);
   for(int i = 0; i < n; i++)
      FileWriteString(h, g_json[i] + (i + 1 < n ? ",\r\n" : "\r\n"));
   FileWriteString(h, "}\r\n");
   return KavroClose(h, path);
  }

// Kavro\<safe server>_<login>, with its rates folder, in the common files area.
string KavroPrepareFolder(long login, string server)
  {
   string dir = "Kavro\\" + KavroSafeName(server) + "_" + IntegerToString(login);
   FolderCreate("Kavro", FILE_COMMON);
   FolderCreate(dir, FILE_COMMON);
   FolderCreate(dir + "\\rates", FILE_COMMON);
   ArrayResize(g_symbols, 0);
   return dir;
  }


bool     g_dirty = true;
datetime g_last_export = 0;
datetime g_last_rates = 0;
long     g_export_login = 0;
string   g_export_server = "";
long     g_seen_login = 0;
string   g_seen_server = "";
datetime g_seen_since = 0;

// Connected to the account it reports, and reporting the same one for the settle time.
bool KavroAccountReady()
  {
   long login = AccountInfoInteger(ACCOUNT_LOGIN);
   string server = AccountInfoString(ACCOUNT_SERVER);
   if(login == 0 || server == "" || TerminalInfoInteger(TERMINAL_CONNECTED) == 0 || AccountInfoString(ACCOUNT_CURRENCY) == "")
     {
      g_seen_login = 0;
      return false;
     }
   if(login != g_seen_login || server != g_seen_server)
     {
      g_seen_login = login;
      g_seen_server = server;
      g_seen_since = TimeLocal();
     }
   return TimeLocal() - g_seen_since >= KAVRO_SETTLE_SEC;
  }

void KavroExport(bool with_rates)
  {
   if(!KavroAccountReady())
      return;
   g_export_login = AccountInfoInteger(ACCOUNT_LOGIN);
   g_export_server = AccountInfoString(ACCOUNT_SERVER);
   string dir = KavroPrepareFolder(g_export_login, g_export_server);
   int money = (int)AccountInfoInteger(ACCOUNT_CURRENCY_DIGITS);
   if(money < 2)
      money = 2;
   datetime server_now = TimeTradeServer();
   datetime history_from = InpHistoryDays <= 0 ? 0 : server_now - (datetime)InpHistoryDays * 86400;
   if(!HistorySelect(history_from, server_now + 86400))
     {
      PrintFormat("Kavro: HistorySelect non riuscita (errore %d)", GetLastError());
      return;
     }
   int deals = KavroWriteDeals(dir, money);
   int orders = KavroWriteOrders(dir);
   int positions = KavroWritePositions(dir, money);
   int symbols = KavroWriteSymbols(dir);
   if(with_rates)
     {
      KavroWriteAllRates(dir);
      g_last_rates = TimeLocal();
     }
   server_now = TimeTradeServer();
   datetime gmt_now = TimeGMT();
   if(!KavroWriteAccount(dir, server_now, gmt_now, history_from, money, deals, orders, positions, symbols))
      return;
   g_last_export = TimeLocal();
   g_dirty = false;
  }

int OnInit()
  {
   if(InpIntervalMin < 1 || InpRatesEveryMin < 1)
     {
      Print("Kavro: gli intervalli devono essere di almeno 1 minuto");
      return INIT_PARAMETERS_INCORRECT;
     }
   if(MQLInfoInteger(MQL_TRADE_ALLOWED) != 0)
      Print("Kavro: il trading algoritmico è consentito per questo Expert. Kavro Bridge non opera mai: puoi disattivarlo.");
   g_dirty = true;
   g_last_rates = 0;
   EventSetTimer(KAVRO_CHECK_SEC);
   KavroAccountReady();
   PrintFormat("Kavro Bridge attivo: aggiornamento ogni %d minuti e dopo ogni operazione, in %s", InpIntervalMin,
               TerminalInfoString(TERMINAL_COMMONDATA_PATH) + "\\Files\\Kavro\\");
   return INIT_SUCCEEDED;
  }

void OnDeinit(const int reason)
  {
   EventKillTimer();
  }

void OnTrade()
  {
   g_dirty = true;
  }

void OnTimer()
  {
   datetime now = TimeLocal();
   bool changed = AccountInfoInteger(ACCOUNT_LOGIN) != g_export_login || AccountInfoString(ACCOUNT_SERVER) != g_export_server;
   bool with_rates = changed || g_last_rates == 0 || now - g_last_rates >= (datetime)InpRatesEveryMin * 60;
   bool periodic = g_last_export == 0 || now - g_last_export >= (datetime)InpIntervalMin * 60;
   if(g_dirty || periodic || changed)
      KavroExport(with_rates);
  }
