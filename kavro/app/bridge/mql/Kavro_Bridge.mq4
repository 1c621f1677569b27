//+------------------------------------------------------------------+
//| Kavro_Bridge.mq4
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
//| MetaTrader 4 exports only what the Account History tab has loaded:
//| right-click it and choose All History.
//| Files: history.csv, trades.csv, symbols.csv, rates\<symbol>_<TF>.csv,
//| rates_index.csv and account.json, which is written last and ends
//| with "complete": true.
//| All times in the files are broker server times.
//+------------------------------------------------------------------+
#property version     "1.00"
#property description "Kavro Bridge: esporta in sola lettura storico e posizioni e li tiene aggiornati. Non opera mai."
#property strict

input int             InpIntervalMin   = 5;         // Aggiornamento periodico (minuti)
input int             InpRatesEveryMin = 60;        // Candele: riesporta ogni (minuti)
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
   int d = (int)MarketInfo(symbol, MODE_DIGITS);
   return d > 0 ? d : 8;
  }

string KavroTypeName(int type)
  {
   if(type == OP_BUY)
      return "buy";
   if(type == OP_SELL)
      return "sell";
   if(type == OP_BUYLIMIT)
      return "buy_limit";
   if(type == OP_SELLLIMIT)
      return "sell_limit";
   if(type == OP_BUYSTOP)
      return "buy_stop";
   if(type == OP_SELLSTOP)
      return "sell_stop";
   return "other_" + IntegerToString(type);
  }

int KavroWriteMt4Orders(string path, int pool)
  {
   int h = KavroOpen(path);
   if(h == INVALID_HANDLE)
      return -1;
   KavroLine(h, "ticket,type,type_name,symbol,lots,open_time,open_price,close_time,close_price,sl,tp,commission,swap,profit,magic,comment,expiration");
   int rows = 0;
   int total = pool == MODE_HISTORY ? OrdersHistoryTotal() : OrdersTotal();
   for(int i = 0; i < total; i++)
     {
      if(!OrderSelect(i, SELECT_BY_POS, pool))
         continue;
      int type = OrderType();
      string symbol = OrderSymbol();
      int d = KavroDigits(symbol);
      if(type == OP_BUY || type == OP_SELL)
         KavroAddSymbol(symbol);
      string line = KavroInt(OrderTicket())
                    + "," + KavroInt(type)
                    + "," + KavroTypeName(type)
                    + "," + KavroCsv(symbol)
                    + "," + DoubleToString(OrderLots(), 8)
                    + "," + KavroInt((long)OrderOpenTime())
                    + "," + DoubleToString(OrderOpenPrice(), d)
                    + "," + KavroInt((long)OrderCloseTime())
                    + "," + DoubleToString(OrderClosePrice(), d)
                    + "," + DoubleToString(OrderStopLoss(), d)
                    + "," + DoubleToString(OrderTakeProfit(), d)
                    + "," + DoubleToString(OrderCommission(), 8)
                    + "," + DoubleToString(OrderSwap(), 8)
                    + "," + DoubleToString(OrderProfit(), 8)
                    + "," + KavroInt(OrderMagicNumber())
                    + "," + KavroCsv(OrderComment())
                    + "," + KavroInt((long)OrderExpiration());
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
                    + "," + DoubleToString(MarketInfo(s, MODE_POINT), d)
                    + "," + DoubleToString(MarketInfo(s, MODE_LOTSIZE), 8)
                    + "," + DoubleToString(MarketInfo(s, MODE_TICKSIZE), d)
                    + "," + DoubleToString(MarketInfo(s, MODE_TICKVALUE), 8)
                    + "," + DoubleToString(MarketInfo(s, MODE_MINLOT), 8)
                    + "," + DoubleToString(MarketInfo(s, MODE_MAXLOT), 8)
                    + "," + DoubleToString(MarketInfo(s, MODE_LOTSTEP), 8)
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_CURRENCY_BASE))
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_CURRENCY_PROFIT))
                    + "," + KavroCsv(SymbolInfoString(s, SYMBOL_CURRENCY_MARGIN))
                    + "," + KavroInt((long)MarketInfo(s, MODE_PROFITCALCMODE));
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
      datetime now = TimeCurrent();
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
bool KavroWriteAccount(string dir, datetime server_now, datetime gmt_now, int history, int trades, int symbols)
  {
   ArrayResize(g_json, 0);
   KavroJsonAdd("format", KavroJson("kavro-mt-bridge"));
   KavroJsonAdd("version", "1");
   KavroJsonAdd("platform", KavroJson("MT4"));
   KavroJsonAdd("exporter", KavroJson("ea"));
   KavroJsonAdd("exporter_version", KavroJson(KAVRO_EXPORTER_VERSION));
   KavroJsonAdd("update_interval_sec", KavroInt(InpIntervalMin * 60));
   KavroJsonAdd("login", KavroInt(AccountInfoInteger(ACCOUNT_LOGIN)));
   KavroJsonAdd("server", KavroJson(AccountServer()));
   KavroJsonAdd("company", KavroJson(AccountCompany()));
   KavroJsonAdd("name", KavroJson(AccountName()));
   KavroJsonAdd("currency", KavroJson(AccountCurrency()));
   KavroJsonAdd("leverage", KavroInt(AccountLeverage()));
   KavroJsonAdd("trade_mode", KavroInt(AccountInfoInteger(ACCOUNT_TRADE_MODE)));
   KavroJsonAdd("balance", KavroJson(DoubleToString(AccountBalance(), 8)));
   KavroJsonAdd("credit", KavroJson(DoubleToString(AccountCredit(), 8)));
   KavroJsonAdd("equity", KavroJson(DoubleToString(AccountEquity(), 8)));
   KavroJsonAdd("margin", KavroJson(DoubleToString(AccountMargin(), 8)));
   KavroJsonAdd("margin_free", KavroJson(DoubleToString(AccountFreeMargin(), 8)));
   KavroJsonAdd("profit", KavroJson(DoubleToString(AccountProfit(), 8)));
   KavroJsonAdd("trade_allowed", KavroBool(AccountInfoInteger(ACCOUNT_TRADE_ALLOWED) != 0));
   KavroJsonAdd("trade_expert", KavroBool(AccountInfoInteger(ACCOUNT_TRADE_EXPERT) != 0));
   KavroJsonAdd("terminal_trade_allowed", KavroBool(TerminalInfoInteger(TERMINAL_TRADE_ALLOWED) != 0));
   KavroJsonAdd("mql_trade_allowed", KavroBool(MQLInfoInteger(MQL_TRADE_ALLOWED) != 0));
   KavroJsonAdd("time_current", KavroInt((long)server_now));
   KavroJsonAdd("time_gmt", KavroInt((long)gmt_now));
   KavroJsonAdd("server_gmt_offset_sec", KavroInt((long)server_now - (long)gmt_now));
   KavroJsonAdd("history_count", KavroInt(history));
   KavroJsonAdd("trades_count", KavroInt(trades));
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


datetime g_last_export = 0;
datetime g_last_rates = 0;
long     g_export_login = 0;
string   g_export_server = "";
long     g_seen_login = 0;
string   g_seen_server = "";
datetime g_seen_since = 0;
string   g_fingerprint = "";

bool KavroAccountReady()
  {
   long login = AccountInfoInteger(ACCOUNT_LOGIN);
   string server = AccountServer();
   if(login == 0 || server == "" || !IsConnected() || AccountCurrency() == "")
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

// Changes with every new closed order, every new or removed order and every change of lots, stop loss or take profit.
string KavroFingerprint()
  {
   string text = IntegerToString(OrdersHistoryTotal()) + "|" + IntegerToString(OrdersTotal());
   int total = OrdersTotal();
   for(int i = 0; i < total; i++)
     {
      if(!OrderSelect(i, SELECT_BY_POS, MODE_TRADES))
         continue;
      text += "|" + IntegerToString(OrderTicket()) + ":" + DoubleToString(OrderLots(), 8) + ":" +
              DoubleToString(OrderStopLoss(), 8) + ":" + DoubleToString(OrderTakeProfit(), 8);
     }
   return text;
  }

void KavroExport(bool with_rates)
  {
   if(!KavroAccountReady())
      return;
   g_export_login = AccountInfoInteger(ACCOUNT_LOGIN);
   g_export_server = AccountServer();
   string dir = KavroPrepareFolder(g_export_login, g_export_server);
   string fingerprint = KavroFingerprint();
   int history = KavroWriteMt4Orders(dir + "\\history.csv", MODE_HISTORY);
   int trades = KavroWriteMt4Orders(dir + "\\trades.csv", MODE_TRADES);
   int symbols = KavroWriteSymbols(dir);
   if(with_rates)
     {
      KavroWriteAllRates(dir);
      g_last_rates = TimeLocal();
     }
   datetime server_now = TimeCurrent();
   datetime gmt_now = TimeGMT();
   if(!KavroWriteAccount(dir, server_now, gmt_now, history, trades, symbols))
      return;
   if(history == 0)
      Print("Kavro: storico vuoto. Nella scheda Cronologia conto scegli 'Tutta la cronologia'.");
   g_fingerprint = fingerprint;
   g_last_export = TimeLocal();
  }

int OnInit()
  {
   if(InpIntervalMin < 1 || InpRatesEveryMin < 1)
     {
      Print("Kavro: gli intervalli devono essere di almeno 1 minuto");
      return INIT_PARAMETERS_INCORRECT;
     }
   if(MQLInfoInteger(MQL_TRADE_ALLOWED) != 0)
      Print("Kavro: il trading automatico è consentito per questo Expert. Kavro Bridge non opera mai: puoi disattivarlo.");
   g_last_rates = 0;
   EventSetTimer(KAVRO_CHECK_SEC);
   KavroAccountReady();
   PrintFormat("Kavro Bridge attivo: aggiornamento ogni %d minuti e quando cambiano gli ordini, in %s", InpIntervalMin,
               TerminalInfoString(TERMINAL_COMMONDATA_PATH) + "\\Files\\Kavro\\");
   return INIT_SUCCEEDED;
  }

void OnDeinit(const int reason)
  {
   EventKillTimer();
  }

void OnTick()
  {
  }

void OnTimer()
  {
   datetime now = TimeLocal();
   bool changed = AccountInfoInteger(ACCOUNT_LOGIN) != g_export_login || AccountServer() != g_export_server;
   bool with_rates = changed || g_last_rates == 0 || now - g_last_rates >= (datetime)InpRatesEveryMin * 60;
   bool periodic = g_last_export == 0 || now - g_last_export >= (datetime)InpIntervalMin * 60;
   if(changed || periodic || KavroFingerprint() != g_fingerprint)
      KavroExport(with_rates);
  }
