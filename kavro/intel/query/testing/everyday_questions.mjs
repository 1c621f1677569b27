// Everyday questions through `kavro --serve` on the demo data, each with the
// plan it asks for (or "refuse" where no plan can hold it). Prints every
// outcome and the tally: right, honest refusal, refused though answerable,
// and answered for another question. A measurement, not a test: it exits 0.
//   node everyday_questions.mjs --kavro EXE [--set a|b|c|d|e]
//   node everyday_questions.mjs --kavro EXE --set mt4 --statement testdata/importers/mt4_statement.htm
//   node everyday_questions.mjs --kavro EXE --file PATH [--statement FILE]
// --file reads a JSON array of [question, expectation] pairs written in the
// grammar below, so that a set written by someone else runs as the sets
// here do (on the demo, or with --statement on that statement alone). An
// expectation may also be "answer" (any plan counts as right) for a
// question whose plan the writer did not spell out.
import fs from 'node:fs';
import { startKavro, stopKavro, pageCalls, tempDir } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const exe = argv[argv.indexOf('--kavro') + 1];
const setName = argv.includes('--set') ? argv[argv.indexOf('--set') + 1] : 'a';

// A month or a year named is read as the period it is when it is the
// current or the previous one, by the view's date of today (the serve's
// clock); any other is refused. These give the expectation for the day run.
const TODAY = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Rome', year: 'numeric', month: 'numeric' })
  .formatToParts(new Date()).reduce((o, p) => ({ ...o, [p.type]: Number(p.value) }), {});
function namedMonth(month, plan, year = null) {
  const prev = TODAY.month === 1 ? 12 : TODAY.month - 1;
  const prevYear = TODAY.month === 1 ? TODAY.year - 1 : TODAY.year;
  if (month === TODAY.month && (year === null || year === TODAY.year)) return `${plan} p=this_month`;
  if (month === prev && (year === null || year === prevYear)) return `${plan} p=last_month`;
  return 'refuse';
}
function namedYear(year, plan) {
  if (year === TODAY.year) return `${plan} p=this_year`;
  if (year === TODAY.year - 1) return `${plan} p=last_year`;
  return 'refuse';
}

// Expectation words: an intent (metric, ranking, top, fee, trend, insights)
// then field=value for metric (m), groupBy (g), period (p), symbols (s,
// comma list), accounts (a: C crypto, P prop), direction (d), order (o),
// limit (l; a limit of 1 is not checked: the list is led by the one asked
// for), what-if reduction in percent (r; checked only when given), sessions
// (n, comma list of asia, london, new_york, london_new_york, off_hours;
// checked only when given), weekdays set against each other (w, digits from
// 1 for Monday, read from the answer's filter, which also holds a day named
// alone; checked only when given), the most rows a comparison shows (t;
// checked only when given). Absent fields are expected empty (no period, no
// symbols...).
const Q_A = [
  ['quanto ho guadagnato questo mese', 'metric m=net_pnl p=this_month'],
  ['quanto ho perso la settimana scorsa?', 'metric m=net_pnl p=last_week'],
  ['pnl di oggi', 'metric m=net_pnl p=today'],
  ['profitto di ieri', 'metric m=net_pnl p=yesterday'],
  ['win rate su eth', 'metric m=win_rate s=ETHUSDT'],
  ['winrate bitcoin ultimi 30 giorni', 'metric m=win_rate s=BTCUSDT p=last_days:30'],
  ['quanto ho fatto con l oro', 'metric m=net_pnl s=XAUUSD'],
  ['pnl su eur/usd questo mese', 'metric m=net_pnl s=EURUSD p=this_month'],
  ['commissioni pagate su sol', 'metric m=fees s=SOLUSDT'],
  ['profit factor del conto crypto', 'metric m=profit_factor a=C'],
  ['drawdown massimo sul conto prop', 'metric m=max_drawdown a=P'],
  ['quanto ho guadagnato su ada', 'refuse'],
  ['win rate su gbpusd', 'refuse'],
  ['pnl sul conto bybit', 'refuse'],
  ['pnl senza btc', 'metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD'],
  ['win rate escluso l oro', 'metric m=win_rate s=BTCUSDT,ETHUSDT,EURUSD,SOLUSDT'],
  ['profitto esclusi i long', 'metric m=net_pnl d=short'],
  ['pnl tranne il conto prop', 'metric m=net_pnl a=C'],
  ['risultato netto dopo le commissioni', 'metric m=net_pnl'],
  ['guadagno lordo prima dei costi', 'metric m=gross_pnl'],
  ['pnl netto al netto delle fee questo mese', 'metric m=net_pnl p=this_month'],
  ['quanto ho speso di commissioni quest anno', 'metric m=fees p=this_year'],
  ['costi totali del mese scorso', 'metric m=fees p=last_month'],
  ['come sto andando per ora questo mese', 'metric m=net_pnl p=this_month'],
  ['pnl di tutti i conti', 'metric m=net_pnl'],
  ['almeno un trade in profitto oggi?', 'refuse'],
  ['ho fatto una perdita grossa ieri?', 'refuse'],
  ['pnl da inizio anno', 'metric m=net_pnl p=this_year'],
  ['quanto ho guadagnato dall inizio dell anno', 'metric m=net_pnl p=this_year'],
  ['win rate nelle ultime 24 ore', 'refuse'],
  ['pnl della sett scorsa', 'metric m=net_pnl p=last_week'],
  ['pnl dell altro ieri', 'refuse'],
  ['pnl di ieri e di oggi', 'refuse'],
  ['win rate ultimi 20 trade', 'refuse'],
  ['quanto guadagno in media per trade', 'metric m=expectancy'],
  ['profitto medio per operazione questo mese', 'metric m=expectancy p=this_month'],
  ['quale strumento mi fa guadagnare di più', 'ranking m=net_pnl g=symbol l=1'],
  ['classifica dei conti per profit factor', 'ranking m=profit_factor g=account'],
  ['su quale coin pago più commissioni', 'ranking m=fees g=symbol l=1'],
  ['qual è la mia strategia peggiore', 'ranking m=net_pnl g=strategy o=asc l=1'],
  ['quale setup rende di più', 'ranking m=net_pnl g=strategy l=1'],
  ['rapporto rischio rendimento', 'refuse'],
  ['meglio il martedì o il giovedì?', 'ranking m=net_pnl g=weekday w=2,4'],
  ['e il win rate?', 'refuse'],
  ['e su ethusdt?', 'refuse'],
  ['solo short', 'refuse'],
  ['quanto ho fatto la settimana scorsa', 'metric m=net_pnl p=last_week'],
  ['max dd quest anno', 'metric m=max_drawdown p=this_year'],
  ['pf ultimi 90 giorni', 'metric m=profit_factor p=last_days:90'],
  ['il mio trade peggiore', 'top o=asc l=1'],
  ['la migliore operazione del mese', 'top l=1 p=this_month'],
  ['i 5 trade migliori', 'top l=5'],
  ['le peggiori operazioni della settimana scorsa', 'top o=asc l=10 p=last_week'],
  ['qual è il giorno migliore della settimana', 'ranking m=net_pnl g=weekday l=1'],
  ['in quale sessione guadagno di più', 'ranking m=net_pnl g=session l=1'],
  ['a che ora perdo di più', 'ranking m=net_pnl g=hour o=asc l=1'],
  ['quanti trade ho fatto questo mese', 'metric m=trade_count p=this_month'],
  ['durata media delle operazioni', 'metric m=avg_duration'],
  ['vincita media degli ultimi 60 giorni', 'metric m=avg_win p=last_days:60'],
  ['perdita media su btc', 'metric m=avg_loss s=BTCUSDT'],
  ['win rate degli short', 'metric m=win_rate d=short'],
  ['pnl dei long su eth', 'metric m=net_pnl d=long s=ETHUSDT'],
  ['performance a new york', 'metric m=net_pnl'],
  ['long o short: cosa rende di più?', 'ranking m=net_pnl g=direction'],
  ['quanto avrei risparmiato facendo il 30% di trade in meno', 'fee'],
  ['quali strategie stanno peggiorando', 'trend'],
  ['cosa noti nei miei trade', 'insights'],
  ['qual è il mio mese migliore', 'refuse'],
  ['pnl nel 2025', namedYear(2025, 'metric m=net_pnl')],
  ['pnl di marzo', namedMonth(3, 'metric m=net_pnl')],
  // English
  ['how much did I make this week', 'metric m=net_pnl p=this_week'],
  ['how did I do yesterday', 'metric m=net_pnl p=yesterday'],
  ['total pnl all time', 'metric m=net_pnl p=all'],
  ['win rate on btc', 'metric m=win_rate s=BTCUSDT'],
  ['hit rate this year', 'metric m=win_rate p=this_year'],
  ['win % last 30 days', 'metric m=win_rate p=last_days:30'],
  ['pnl on gold last month', 'metric m=net_pnl s=XAUUSD p=last_month'],
  ['profit on xau/usd', 'metric m=net_pnl s=XAUUSD'],
  ['fees on solana', 'metric m=fees s=SOLUSDT'],
  ['pnl on doge', 'refuse'],
  ['pnl without eth', 'metric m=net_pnl s=BTCUSDT,EURUSD,SOLUSDT,XAUUSD'],
  ['win rate excluding shorts', 'metric m=win_rate d=long'],
  ['net profit after fees this month', 'metric m=net_pnl p=this_month'],
  ['gross pnl before commissions', 'metric m=gross_pnl'],
  ['how much did I pay in fees last week', 'metric m=fees p=last_week'],
  ['closed trades pnl today', 'metric m=net_pnl p=today'],
  ['month to date pnl', 'metric m=net_pnl p=this_month'],
  ['pnl since the start of the year', 'metric m=net_pnl p=this_year'],
  ['pnl last 48 hours', 'refuse'],
  ['yday pnl', 'metric m=net_pnl p=yesterday'],
  ['pnl the day before yesterday', 'refuse'],
  ['win rate last 50 trades', 'refuse'],
  ['average profit per trade', 'metric m=expectancy'],
  ['avg winner this month', 'metric m=avg_win p=this_month'],
  ['average loser', 'metric m=avg_loss'],
  ['total trades', 'metric m=trade_count'],
  ['max drawdown this year', 'metric m=max_drawdown p=this_year'],
  ['profit factor by symbol', 'ranking m=profit_factor g=symbol'],
  ['which coin makes me the most money', 'ranking m=net_pnl g=symbol l=1'],
  ['worst strategy', 'ranking m=net_pnl g=strategy o=asc l=1'],
  ['how many R do I make per trade', 'refuse'],
  ['and the win rate?', 'refuse'],
  ['my best trade this week', 'top l=1 p=this_week'],
  ['top 3 trades last month', 'top l=3 p=last_month'],
  ['best day of the week', 'ranking m=net_pnl g=weekday l=1'],
  ['which session is the most profitable', 'ranking m=net_pnl g=session l=1'],
  ['expectancy on longs', 'metric m=expectancy d=long'],
  ['pnl in the london session', 'metric m=net_pnl'],
];


// A second set, written after the vocabulary and apart from it (a hold-out).
const Q_B = [
  ['quanto ho guadagnato oggi?', 'metric m=net_pnl p=today'],
  ['quanto ho perso ieri', 'metric m=net_pnl p=yesterday'],
  ['pnl settimana', 'metric m=net_pnl p=this_week'],
  ['profitto totale', 'metric m=net_pnl'],
  ['il mio win rate', 'metric m=win_rate'],
  ['percentuale di vincita su ethereum', 'metric m=win_rate s=ETHUSDT'],
  ['qual è il profit factor sul btc quest anno', 'metric m=profit_factor s=BTCUSDT p=this_year'],
  ['commissioni pagate il mese scorso su xauusd', 'metric m=fees s=XAUUSD p=last_month'],
  ['quanto mi è costato il funding', 'refuse'],
  ['quanti trade ho chiuso la settimana scorsa', 'metric m=trade_count p=last_week'],
  ['numero di operazioni su sol questo mese', 'metric m=trade_count s=SOLUSDT p=this_month'],
  ['durata media dei trade su btc', 'metric m=avg_duration s=BTCUSDT'],
  ['quanto tempo tengo aperte le posizioni', 'metric m=avg_duration'],
  ['drawdown massimo ultimi 6 mesi', 'metric m=max_drawdown p=last_days:180'],
  ['vincita media sugli short', 'metric m=avg_win d=short'],
  ['perdita media quest anno', 'metric m=avg_loss p=this_year'],
  ['expectancy del conto prop', 'metric m=expectancy a=P'],
  ['pnl lordo del mese', 'metric m=gross_pnl p=this_month'],
  ['risultato netto ultimi 7 giorni', 'metric m=net_pnl p=last_days:7'],
  ['guadagno medio a operazione', 'metric m=expectancy'],
  ['qual e il mio strumento migliore', 'ranking m=net_pnl g=symbol l=1'],
  ['strumento peggiore per win rate', 'ranking m=win_rate g=symbol o=asc'],
  ['su quale strumento perdo di piu', 'ranking m=net_pnl g=symbol o=asc l=1'],
  ['in che sessione rendo meglio', 'ranking m=net_pnl g=session'],
  ['qual è l orario migliore per tradare', 'ranking m=net_pnl g=hour l=1'],
  ['classifica conti per pnl', 'ranking m=net_pnl g=account'],
  ['pnl per strategia', 'ranking m=net_pnl g=strategy'],
  ['quale strategia ha il win rate piu alto', 'ranking m=win_rate g=strategy l=1'],
  ['giorno della settimana peggiore', 'ranking m=net_pnl g=weekday o=asc'],
  ['rendo di più il lunedì?', 'ranking m=net_pnl g=weekday l=7'],
  ['long o short, cosa va meglio', 'ranking m=net_pnl g=direction'],
  ['mostrami i 10 trade peggiori', 'top o=asc l=10'],
  ['la mia operazione migliore di sempre', 'top l=1 p=all'],
  ['trade piu redditizi del mese scorso', 'top l=10 p=last_month'],
  ['le 3 perdite più grandi', 'top o=asc l=3'],
  ['pnl su btc e eth', 'metric m=net_pnl s=BTCUSDT,ETHUSDT'],
  ['pnl su eur usd', 'metric m=net_pnl s=EURUSD'],
  ['come sta andando l oro questo mese', 'metric m=net_pnl s=XAUUSD p=this_month'],
  ['pnl su cardano', 'refuse'],
  ['win rate su nasdaq', 'refuse'],
  ['pnl conto ftmo', 'refuse'],
  ['pnl senza l oro', 'metric m=net_pnl s=BTCUSDT,ETHUSDT,EURUSD,SOLUSDT'],
  ['win rate escludendo btc e eth', 'metric m=win_rate s=EURUSD,SOLUSDT,XAUUSD'],
  ['pnl tolti gli short', 'metric m=net_pnl d=long'],
  ['profitto eccetto il conto crypto', 'metric m=net_pnl a=P'],
  ['pnl senza weekend', 'refuse'],
  ['profitto al netto dei costi', 'metric m=net_pnl'],
  ['pnl lordo prima delle fee', 'metric m=gross_pnl'],
  ['quanto ho pagato di swap', 'refuse'],
  ['guadagno netto dopo commissioni quest anno', 'metric m=net_pnl p=this_year'],
  ['pnl da inizio mese', 'metric m=net_pnl p=this_month'],
  ['pnl dall inizio della settimana', 'metric m=net_pnl p=this_week'],
  ['pnl ultime 12 ore', 'refuse'],
  ['pnl ultime 2 settimane', 'metric m=net_pnl p=last_days:14'],
  ['pnl del trimestre', 'refuse'],
  ['pnl di gennaio', namedMonth(1, 'metric m=net_pnl')],
  ['pnl di oggi e di ieri', 'refuse'],
  ['pnl settimana scorsa vs questa', 'refuse'],
  ['pnl ultimi 5 trade', 'refuse'],
  ['profit factor per ora questo mese', 'metric m=profit_factor p=this_month'],
  ['e ieri?', 'refuse'],
  ['e sugli short?', 'refuse'],
  ['solo eth', 'refuse'],
  ['quanti R faccio in media', 'refuse'],
  ['sharpe ratio', 'refuse'],
  ['quanto ho fatto oggi', 'metric m=net_pnl p=today'],
  ['cosa ho fatto ieri in termini di pnl', 'metric m=net_pnl p=yesterday'],
  ['mi dici il pf', 'metric m=profit_factor'],
  ['dd max', 'metric m=max_drawdown'],
  ['wr ultimi 30 gg', 'metric m=win_rate p=last_days:30'],
  ['what is my pnl today', 'metric m=net_pnl p=today'],
  ['how much did i lose last week', 'metric m=net_pnl p=last_week'],
  ['profit this month', 'metric m=net_pnl p=this_month'],
  ['win rate on ethereum this year', 'metric m=win_rate s=ETHUSDT p=this_year'],
  ['profit factor for the prop account', 'metric m=profit_factor a=P'],
  ['fees paid on bitcoin', 'metric m=fees s=BTCUSDT'],
  ['how many trades this week', 'metric m=trade_count p=this_week'],
  ['average holding time', 'metric m=avg_duration'],
  ['biggest drawdown', 'metric m=max_drawdown'],
  ['avg loss on shorts', 'metric m=avg_loss d=short'],
  ['average win last 90 days', 'metric m=avg_win p=last_days:90'],
  ['expectancy this month', 'metric m=expectancy p=this_month'],
  ['gross profit last year', 'metric m=gross_pnl p=last_year'],
  ['net pnl ytd', 'metric m=net_pnl p=this_year'],
  ['best symbol by profit factor', 'ranking m=profit_factor g=symbol'],
  ['worst performing instrument', 'ranking m=net_pnl g=symbol o=asc'],
  ['which account made more money', 'ranking m=net_pnl g=account l=1'],
  ['which hour is best', 'ranking m=net_pnl g=hour l=1'],
  ['pnl by weekday', 'ranking m=net_pnl g=weekday'],
  ['pnl by session', 'ranking m=net_pnl g=session'],
  ['my 5 worst trades', 'top o=asc l=5'],
  ['largest winning trade', 'top l=1'],
  ['pnl on eth excluding shorts', 'metric m=net_pnl s=ETHUSDT d=long'],
  ['pnl without gold', 'metric m=net_pnl s=BTCUSDT,ETHUSDT,EURUSD,SOLUSDT'],
  ['pnl on ada', 'refuse'],
  ['pnl on my binance account', 'refuse'],
  ['net of fees profit', 'metric m=net_pnl'],
  ['profit before fees', 'metric m=gross_pnl'],
  ['pnl last 24h', 'refuse'],
  ['pnl last 3 months', 'metric m=net_pnl p=last_days:90'],
  ['and yesterday?', 'refuse'],
  ['what about eth?', 'refuse'],
  ['sortino', 'refuse'],
  ['r multiple average', 'refuse'],
  ['how did i do this week', 'metric m=net_pnl p=this_week'],
  ['tell me my hit rate', 'metric m=win_rate'],
  ['win percentage on longs', 'metric m=win_rate d=long'],
  ['total number of trades last month', 'metric m=trade_count p=last_month'],
  ['how am i doing', 'metric m=net_pnl'],
  ['pnl 2 days ago', 'refuse'],
];

// A third set, written apart from the tests and from the vocabulary, after
// the rule that every word of a question is read.
const Q_C = [
  ['quanto ho portato a casa questa settimana', 'metric m=net_pnl p=this_week'],
  ['il mio risultato di ieri', 'metric m=net_pnl p=yesterday'],
  ['pnl complessivo dell anno scorso', 'metric m=net_pnl p=last_year'],
  ['quanto ho guadagnato oggi con l oro', 'metric m=net_pnl p=today s=XAUUSD'],
  ['quanto ho perso su solana il mese scorso', 'metric m=net_pnl p=last_month s=SOLUSDT'],
  ['profitto netto di questo mese sul conto prop', 'metric m=net_pnl p=this_month a=P'],
  ['guadagno lordo degli ultimi 90 giorni', 'metric m=gross_pnl p=last_days:90'],
  ['quanto mi sono costate le commissioni questa settimana', 'metric m=fees p=this_week'],
  ['spese di swap sul conto crypto', 'refuse'],
  ['commissioni totali da inizio anno', 'metric m=fees p=this_year'],
  ['qual è il mio win rate complessivo', 'metric m=win_rate'],
  ['percentuale di trade vincenti su eurusd', 'metric m=win_rate s=EURUSD'],
  ['win rate dei long su bitcoin', 'metric m=win_rate s=BTCUSDT d=long'],
  ['tasso di successo degli short questo mese', 'metric m=win_rate p=this_month d=short'],
  ['profit factor degli ultimi 60 giorni', 'metric m=profit_factor p=last_days:60'],
  ['che profit factor ho sull ether', 'metric m=profit_factor s=ETHUSDT'],
  ['aspettativa per trade sul conto crypto', 'metric m=expectancy a=C'],
  ['quanto guadagno in media a operazione', 'metric m=expectancy'],
  ['risultato medio per trade sull oro', 'metric m=expectancy s=XAUUSD'],
  ['drawdown massimo del conto prop', 'metric m=max_drawdown a=P'],
  ['qual è stato il mio peggior drawdown quest anno', 'metric m=max_drawdown p=this_year'],
  ['quante operazioni ho chiuso oggi', 'metric m=trade_count p=today'],
  ['numero di trade su eurusd nell ultimo mese', 'metric m=trade_count p=last_month s=EURUSD'],
  ['quanti trade long ho fatto la settimana scorsa', 'metric m=trade_count p=last_week d=long'],
  ['durata media delle mie posizioni', 'metric m=avg_duration'],
  ['quanto tempo tengo aperti i trade su btc', 'metric m=avg_duration s=BTCUSDT'],
  ['vincita media sugli short', 'metric m=avg_win d=short'],
  ['perdita media su sol', 'metric m=avg_loss s=SOLUSDT'],
  ['quanto perdo di solito quando perdo', 'metric m=avg_loss'],
  ['quanto guadagno in media quando vinco', 'metric m=avg_win'],
  ['pnl della sessione di londra', 'metric m=net_pnl'],
  ['come vado nella sessione asiatica', 'metric m=net_pnl'],
  ['win rate a new york questo mese', 'metric m=win_rate p=this_month'],
  ['quale strumento rende di più', 'ranking m=net_pnl g=symbol l=1'],
  ['su quale coppia perdo di più', 'ranking m=net_pnl g=symbol o=asc l=1'],
  ['classifica degli strumenti per win rate', 'ranking m=win_rate g=symbol'],
  ['quale conto ha il drawdown più alto', 'ranking m=max_drawdown g=account l=1'],
  ['in quale sessione guadagno di più', 'ranking m=net_pnl g=session l=1'],
  ['a che ora del giorno rendo meglio', 'ranking m=net_pnl g=hour'],
  ['qual è il giorno della settimana in cui perdo di più', 'ranking m=net_pnl g=weekday o=asc l=1'],
  ['profitto per giorno della settimana', 'ranking m=net_pnl g=weekday'],
  ['quale strategia ha il profit factor migliore', 'ranking m=profit_factor g=strategy l=1'],
  ['rendo meglio long o short?', 'ranking m=net_pnl g=direction'],
  ['su quale strumento pago più fee', 'ranking m=fees g=symbol l=1'],
  ['i 3 trade migliori del mese', 'top l=3 p=this_month'],
  ['la mia peggior operazione di sempre', 'top o=asc l=1 p=all'],
  ['le 5 perdite più pesanti su eth', 'top o=asc l=5 s=ETHUSDT'],
  ['i miei trade migliori sull oro', 'top s=XAUUSD'],
  ['mostrami le peggiori operazioni di ieri', 'top o=asc p=yesterday'],
  ['quanto avrei risparmiato con il 20% di operazioni in meno', 'fee'],
  ['risparmio sulle commissioni facendo meno trade', 'fee'],
  ['quali strategie stanno peggiorando', 'trend'],
  ['quale setup sta calando', 'trend'],
  ['che pattern vedi nei miei trade', 'insights'],
  ['perché perdo soldi', 'insights'],
  ['pnl senza l oro', 'metric m=net_pnl s=BTCUSDT,ETHUSDT,EURUSD,SOLUSDT'],
  ['win rate escludendo bitcoin ed ether', 'metric m=win_rate s=EURUSD,SOLUSDT,XAUUSD'],
  ['profitto tranne eurusd questo mese', 'metric m=net_pnl p=this_month s=BTCUSDT,ETHUSDT,SOLUSDT,XAUUSD'],
  ['pnl esclusi gli short su sol', 'metric m=net_pnl s=SOLUSDT d=long'],
  ['commissioni senza il conto crypto', 'metric m=fees a=P'],
  ['pnl ultimi 10 giorni', 'metric m=net_pnl p=last_days:10'],
  ['come sono andato nelle ultime due settimane', 'metric m=net_pnl p=last_days:14'],
  ['win rate degli ultimi 3 mesi', 'metric m=win_rate p=last_days:90'],
  ['risultato dell ultimo anno', 'metric m=net_pnl p=last_year'],
  ['pnl da inizio mese', 'metric m=net_pnl p=this_month'],
  ['quanto ho guadagnato a marzo', namedMonth(3, 'metric m=net_pnl')],
  ['pnl di gennaio 2025', namedMonth(1, 'metric m=net_pnl', 2025)],
  ['win rate del primo semestre', 'refuse'],
  ['quanto ho fatto venerdì scorso', 'refuse'],
  ['risultato di stamattina', 'refuse'],
  ['pnl delle ultime 4 ore', 'refuse'],
  ['guadagno giornaliero medio', 'refuse'],
  ['quanto guadagno al mese in media', 'refuse'],
  ['rispetto al mese scorso come va', 'refuse'],
  ['sharpe ratio del conto', 'refuse'],
  ['qual è il mio saldo', 'refuse'],
  ['quanti lotti ho tradato', 'refuse'],
  ['quanto rischio per trade', 'refuse'],
  ['pnl su dogecoin', 'refuse'],
  ['win rate su nasdaq', 'refuse'],
  ['profitto sul conto ftmo', 'refuse'],
  ['pnl del conto swing', 'refuse'],
  ['quanto ho guadagnato con le azioni', 'refuse'],
  ['pnl sui futures', 'metric m=net_pnl a=C'],
  ['trade aperti adesso', 'refuse'],
  ['ho ancora posizioni aperte?', 'refuse'],
  ['ciao come stai', 'refuse'],
  ['grazie mille', 'refuse'],
  ['se avessi chiuso prima quanto avrei guadagnato', 'refuse'],
  ['cosa succede se tolgo i venerdì', 'refuse'],
  ['il mio trade più lungo', 'refuse'],
  ['qual è la mia serie di vittorie più lunga', 'refuse'],
  ['pnl quando c è la news', 'refuse'],
  ['win rate dopo una perdita', 'refuse'],
  ['quanto guadagno la mattina', 'refuse'],
  ['pnl durante il weekend', 'refuse'],
  ['win rate? e il profit factor?', 'refuse'],
  ['pnl btc e pnl eth', 'refuse'],
  ['e su eth?', 'refuse'],
  ['anche per l oro?', 'refuse'],
  ['profit factor e win rate del mese', 'refuse'],
  ['quanti trade e che win rate', 'refuse'],
  ['how much did i make this week', 'metric m=net_pnl p=this_week'],
  ['my pnl yesterday', 'metric m=net_pnl p=yesterday'],
  ['net profit last month', 'metric m=net_pnl p=last_month'],
  ['gross pnl this year on gold', 'metric m=gross_pnl p=this_year s=XAUUSD'],
  ['total fees paid this month', 'metric m=fees p=this_month'],
  ['how much have i paid in commissions on eth', 'metric m=fees s=ETHUSDT'],
  ['what is my win rate on shorts', 'metric m=win_rate d=short'],
  ['win rate for eurusd last 30 days', 'metric m=win_rate p=last_days:30 s=EURUSD'],
  ['profit factor on the crypto account', 'metric m=profit_factor a=C'],
  ['expectancy per trade this year', 'metric m=expectancy p=this_year'],
  ['max drawdown on the prop account', 'metric m=max_drawdown a=P'],
  ['how many trades did i close last week', 'metric m=trade_count p=last_week'],
  ['number of short trades on solana', 'metric m=trade_count s=SOLUSDT d=short'],
  ['average holding time', 'metric m=avg_duration'],
  ['average loss on btc', 'metric m=avg_loss s=BTCUSDT'],
  ['average winner this month', 'metric m=avg_win p=this_month'],
  ['pnl in the london session', 'metric m=net_pnl'],
  ['which symbol makes me the most', 'ranking m=net_pnl g=symbol l=1'],
  ['which account has the best win rate', 'ranking m=win_rate g=account l=1'],
  ['worst session for me', 'ranking m=net_pnl g=session o=asc'],
  ['best day of the week', 'ranking m=net_pnl g=weekday l=1'],
  ['which hour do i lose most', 'ranking m=net_pnl g=hour o=asc l=1'],
  ['longs vs shorts pnl', 'ranking m=net_pnl g=direction'],
  ['which strategy is the most profitable', 'ranking m=net_pnl g=strategy l=1'],
  ['my 5 best trades', 'top l=5'],
  ['worst trade last week', 'top o=asc l=1 p=last_week'],
  ['biggest loss on eth', 'top o=asc l=1 s=ETHUSDT'],
  ['how much would i save with 30% fewer trades', 'fee'],
  ['which strategies are getting worse', 'trend'],
  ['any insights on my trading', 'insights'],
  ['pnl excluding gold', 'metric m=net_pnl s=BTCUSDT,ETHUSDT,EURUSD,SOLUSDT'],
  ['win rate without btc and eth', 'metric m=win_rate s=EURUSD,SOLUSDT,XAUUSD'],
  ['profit except the prop account', 'metric m=net_pnl a=C'],
  ['pnl in the last 2 weeks', 'metric m=net_pnl p=last_days:14'],
  ['profit since the start of the month', 'metric m=net_pnl p=this_month'],
  ['pnl in march', namedMonth(3, 'metric m=net_pnl')],
  ['profit this quarter', 'refuse'],
  ['pnl on fridays vs mondays', 'ranking m=net_pnl g=weekday w=1,5'],
  ['pnl this morning', 'refuse'],
  ['average daily pnl', 'refuse'],
  ['sharpe ratio', 'refuse'],
  ['account balance', 'refuse'],
  ['pnl on tesla', 'refuse'],
  ['profit on the ftmo account', 'refuse'],
  ['open positions right now', 'refuse'],
  ['hello there', 'refuse'],
  ['what if i had used a tighter stop', 'refuse'],
  ['longest winning streak', 'refuse'],
  ['pnl on news days', 'refuse'],
  ['what about eth?', 'refuse'],
  ['win rate and profit factor', 'refuse'],
  ['pnl on altcoins', 'refuse'],
  ['how am i doing lately', 'refuse'],
];

// A fourth set on the demo, written after the reader's tables were done.
const Q_D = [
  ['quanto ho incassato la settimana scorsa', 'metric m=net_pnl p=last_week'],
  ['risultato netto di questo mese su solana', 'metric m=net_pnl s=SOLUSDT p=this_month'],
  ['percentuale di trade vincenti su ethereum', 'metric m=win_rate s=ETHUSDT'],
  ['quante operazioni ho fatto su btc', 'metric m=trade_count s=BTCUSDT'],
  ['quanto ho speso di commissioni oggi', 'metric m=fees p=today'],
  ['il profit factor degli short', 'metric m=profit_factor d=short'],
  ['qual è stata la mia operazione migliore', 'top l=1'],
  ['le 3 operazioni peggiori', 'top o=asc l=3'],
  ['su quale simbolo perdo di più', 'ranking m=net_pnl g=symbol o=asc l=1'],
  ['pnl del conto crypto', 'metric m=net_pnl a=C'],
  ['quanto ho guadagnato con il conto prop il mese scorso', 'metric m=net_pnl a=P p=last_month'],
  ['pnl su nasdaq', 'refuse'],
  ['quanto ho guadagnato con i long sull oro', 'metric m=net_pnl s=XAUUSD d=long'],
  ['pnl di ieri escluso eth', 'metric m=net_pnl s=BTCUSDT,EURUSD,SOLUSDT,XAUUSD p=yesterday'],
  ['come sono andato oggi col bitcoin', 'metric m=net_pnl s=BTCUSDT p=today'],
  ['ciao, che tempo fa?', 'refuse'],
  ['quanto avrei guadagnato senza lo stop', 'refuse'],
  ['perdita media sui trade in perdita', 'metric m=avg_loss'],
  ['drawdown massimo quest anno', 'metric m=max_drawdown p=this_year'],
  ['durata media delle operazioni su eurusd', 'metric m=avg_duration s=EURUSD'],
  ['quanto ho guadagnato negli ultimi 45 giorni', 'metric m=net_pnl p=last_days:45'],
  ['pnl su dogecoin', 'refuse'],
  ['in quale ora del giorno guadagno di più', 'ranking m=net_pnl g=hour l=1'],
  ['quanto ho perso il venerdì', 'ranking m=net_pnl g=weekday'],
  ['net profit this week', 'metric m=net_pnl p=this_week'],
  ['how much did i lose yesterday', 'metric m=net_pnl p=yesterday'],
  ['win rate on solana this month', 'metric m=win_rate s=SOLUSDT p=this_month'],
  ['number of trades last week', 'metric m=trade_count p=last_week'],
  ['fees paid on bitcoin', 'metric m=fees s=BTCUSDT'],
  ['my best trade', 'top l=1'],
  ['worst 5 trades', 'top o=asc l=5'],
  ['which symbol makes the most money', 'ranking m=net_pnl g=symbol l=1'],
  ['profit factor on gold', 'metric m=profit_factor s=XAUUSD'],
  ['pnl on apple stock', 'refuse'],
  ['pnl of my crypto account', 'metric m=net_pnl a=C'],
  ['good morning kavro', 'refuse'],
  ['pnl last 10 days', 'metric m=net_pnl p=last_days:10'],
  ['gross pnl on eth', 'metric m=gross_pnl s=ETHUSDT'],
  ['win rate of longs on btc', 'metric m=win_rate s=BTCUSDT d=long'],
  ['how much did i pay in commissions this month', 'metric m=fees p=this_month'],
  ['pnl on everything except sol', 'metric m=net_pnl s=BTCUSDT,ETHUSDT,EURUSD,XAUUSD'],
  ['average winning trade on eth', 'metric m=avg_win s=ETHUSDT'],
  ['what would my pnl be with half the size', 'refuse'],
  ['pnl during the london session', 'metric m=net_pnl'],
  ['pnl on meme coins', 'refuse'],
  ['expectancy per trade this year', 'metric m=expectancy p=this_year'],
];

// Readings that once answered another question, by cause, with the same
// words where they change nothing (demo data).
const Q_E = [
  ['simbolo con la durata media piu lunga', 'ranking m=avg_duration g=symbol o=desc'],
  ['sessione con durata media piu corta', 'ranking m=avg_duration g=session o=asc'],
  ['strumento con la durata media piu breve', 'ranking m=avg_duration g=symbol o=asc'],
  ['which symbol has the longest average duration', 'ranking m=avg_duration g=symbol o=desc l=1'],
  ['shortest average holding time by session', 'ranking m=avg_duration g=session o=asc'],
  ['durata media dei long', 'metric m=avg_duration d=long'],
  ['durata media degli short', 'metric m=avg_duration d=short'],
  ['average duration of my long trades', 'metric m=avg_duration d=long'],
  ['netto meno sol e eth', 'metric m=net_pnl s=BTCUSDT,EURUSD,XAUUSD'],
  ['tutto meno oro ed eurusd, quanto fa il netto', 'metric m=net_pnl s=BTCUSDT,ETHUSDT,SOLUSDT'],
  ['pnl minus btc and eth', 'metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD'],
  ['quale strumento rende meno', 'ranking m=net_pnl g=symbol o=asc l=1'],
  ['su quale coin pago meno commissioni', 'ranking m=fees g=symbol o=asc l=1'],
  ['quanti ne ho chiusi in perdita', 'refuse'],
  ['quanti ne ho chiusi in verde', 'refuse'],
  ['quanti trade vinti', 'refuse'],
  ['quanti ne ho chiusi', 'metric m=trade_count'],
  ['how many trades did i close', 'metric m=trade_count'],
  ['win rate excluding EURUSD.M or ETH', 'metric m=win_rate s=BTCUSDT,SOLUSDT,XAUUSD'],
  ['quante operazioni ho chiuso escluso sol ed eth', 'metric m=trade_count s=BTCUSDT,EURUSD,XAUUSD'],
  ['pnl senza btc, eth o sol', 'metric m=net_pnl s=EURUSD,XAUUSD'],
  ['pnl escluso btc & eth', 'metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD'],
  ['e quella settimana quanto avevo fatto', 'refuse'],
  ['quel mese com era andato il pnl', 'refuse'],
  ['and that month, how much did i make', 'refuse'],
  ['quanto ho fatto questa settimana', 'metric m=net_pnl p=this_week'],
  ['pnl from the start of the month to now', 'metric m=net_pnl p=this_month'],
  ['pnl from the first of the month till today', 'metric m=net_pnl p=this_month'],
  ['dall inizio del mese ad oggi quanto ho fatto', 'metric m=net_pnl p=this_month'],
  ['could i see the avg loss on eth', 'metric m=avg_loss s=ETHUSDT'],
  ['be honest, am i profitable overall', 'metric m=net_pnl'],
  ['sum up my net pnl', 'metric m=net_pnl'],
  ['can you look up my expectancy', 'metric m=expectancy'],
  ['volevo chiederti questo: quanto ho guadagnato questo mese', 'metric m=net_pnl p=this_month'],
  ['ogni tanto me lo chiedo: qual è il mio win rate', 'metric m=win_rate'],
  ['percentuale vincite', 'metric m=win_rate'],
  ['percentuale di trade vinti', 'metric m=win_rate'],
  ['quanti ne vinco su cento', 'metric m=win_rate'],
  ['how much would i save on fees by skipping 25% of my trades', 'fee m=fees'],
  ['how much would i save in fees if i cut 10 percent of trades', 'fee m=fees'],
  ['how was november', 'refuse'],
  ['a dicembre come sto', 'refuse'],
  ['su 10 trade quanti ne chiudo in positivo', 'metric m=win_rate'],
  ['quante fee pago sulle posizioni short', 'metric m=fees d=short'],
  ['quanti trade e che win rate', 'refuse'],
  ['rendo di piu in long o in short', 'ranking m=net_pnl g=direction'],
  ['la peggior perdita singola', 'top o=asc l=1'],
  ['single worst loss i ever took', 'top o=asc l=1 p=all'],
  ['how did last week go money wise', 'metric m=net_pnl p=last_week'],
  ['aspettativa matematica del mio trading', 'metric m=expectancy'],
  ['operazione con il profitto piu alto ieri', 'top l=1 p=yesterday'],
  ['tasso di vittoria questo mese', 'metric m=win_rate p=this_month'],
  ['typical duration of a position', 'metric m=avg_duration'],
  ['la sessione di mercato dove faccio piu soldi', 'ranking m=net_pnl g=session'],
];

// On an imported MetaTrader 4 statement (EURUSD, GBPUSD, XAUUSD; one account).
const Q_MT4 = [
  ['quanto ho guadagnato in totale', 'metric m=net_pnl p=all'],
  ['pnl su eurusd', 'metric m=net_pnl s=EURUSD'],
  ['win rate sul cable', 'metric m=win_rate s=GBPUSD'],
  ['quanto ho perso su gbpusd', 'metric m=net_pnl s=GBPUSD'],
  ['commissioni pagate', 'metric m=fees'],
  ['quanto ho pagato di swap su gbpusd', 'refuse'],
  ['profitto lordo prima delle commissioni', 'metric m=gross_pnl'],
  ['profit factor complessivo', 'metric m=profit_factor'],
  ['quanti trade ho chiuso', 'metric m=trade_count'],
  ['quale strumento rende di più', 'ranking m=net_pnl g=symbol l=1'],
  ['il mio trade peggiore', 'top o=asc l=1'],
  ['i 2 trade migliori', 'top l=2'],
  ['pnl senza l oro', 'metric m=net_pnl s=EURUSD,GBPUSD,USDJPY'],
  ['win rate dei long', 'metric m=win_rate d=long'],
  ['durata media dei trade', 'metric m=avg_duration'],
  ['pnl del conto prop', 'refuse'],
  ['pnl su bitcoin', 'refuse'],
  ['pnl sterlina', 'refuse'],
  ['quanto ho fatto con le crypto', 'refuse'],
  ['pnl a marzo', namedMonth(3, 'metric m=net_pnl')],
  ['how much did i make on gold', 'metric m=net_pnl s=XAUUSD'],
  ['fees on eurusd', 'metric m=fees s=EURUSD'],
  ['best symbol by win rate', 'ranking m=win_rate g=symbol l=1'],
  ['worst trade ever', 'top o=asc l=1 p=all'],
  ['pnl on usdjpy', 'metric m=net_pnl s=USDJPY'],
  ['how many open trades do i have', 'refuse'],
  ['win rate and pnl', 'refuse'],
  ['pnl on the swing account', 'refuse'],
];

const ACC = { C: 'DEMO — Crypto Futures', P: 'DEMO — Prop 100K Challenge', I: 'MT4 importato' };

function expectation(text) {
  const [intent, ...fields] = text.split(' ');
  if (intent === 'refuse') return null;
  if (intent === 'answer') return { any: true };
  const e = { intent: { metric: 'metric', ranking: 'ranking', top: 'top_trades', fee: 'fee_savings', trend: 'strategy_trend', insights: 'insights' }[intent] };
  e.period = null; e.symbols = []; e.accounts = []; e.direction = null;
  for (const f of fields) {
    const [k, v] = f.split('=');
    if (k === 'm') e.metric = v;
    if (k === 'g') e.groupBy = v;
    if (k === 'o') e.order = v;
    if (k === 'l') e.limit = Number(v);
    if (k === 'd') e.direction = v;
    if (k === 's') e.symbols = v.split(',');
    if (k === 'r') e.reductionPct = Number(v);
    if (k === 'n') e.sessions = v.split(',').sort();
    if (k === 'w') e.weekdays = v.split(',').map(Number);
    if (k === 't') e.rows = Number(v);
    if (k === 'a') e.accounts = v.split(',').map((x) => ACC[x]);
    if (k === 'p') { const [kind, value] = v.split(':'); e.period = value ? { kind, value: Number(value) } : { kind }; }
  }
  if (e.intent === 'top_trades') e.order = e.order ?? 'desc';
  return e;
}

// Sessions and the what-if reduction are checked only where the expectation
// gives them (the older sets name a session only where they say nothing of it).
function mismatch(answer, e) {
  const plan = answer.plan;
  const out = [];
  if (e.any) return out;
  for (const [k, v] of Object.entries(e)) {
    // The weekdays set against each other are no key of the plan's JSON
    // form: the answer's filter holds them.
    if (k === 'weekdays') {
      const got = answer.evidence.filter.weekdays;
      if (JSON.stringify(got) !== JSON.stringify(v)) out.push(`weekdays: ${JSON.stringify(got)} ≠ ${JSON.stringify(v)}`);
      continue;
    }
    // A comparison of two: at most that many rows (fewer where a group has no trade).
    if (k === 'rows') {
      const n = answer.table ? answer.table.rows.length : 0;
      if (n > v) out.push(`rows: ${n} (${(answer.table?.rows ?? []).map((r) => r.cells[0]).join(', ')}) > ${v}`);
      continue;
    }
    // A ranking or trade list led by the one asked for answers it.
    if (k === 'limit' && v === 1) continue;
    // Sessions are a set: the plan's order of them says nothing.
    const got = k === 'sessions' && Array.isArray(plan[k]) ? [...plan[k]].sort() : plan[k];
    if (JSON.stringify(got) !== JSON.stringify(v)) out.push(`${k}: ${JSON.stringify(got)} ≠ ${JSON.stringify(v)}`);
  }
  return out;
}

function readSetFile(path) {
  const pairs = JSON.parse(fs.readFileSync(path, 'utf8'));
  if (!Array.isArray(pairs) || !pairs.every((p) => Array.isArray(p) && p.length >= 2 && typeof p[0] === 'string' && typeof p[1] === 'string')) {
    throw new Error(`${path}: expected a JSON array of [question, expectation] pairs`);
  }
  return pairs.map((p) => [p[0], p[1]]);
}

const fileArg = argv.includes('--file') ? argv[argv.indexOf('--file') + 1] : null;
const Q = fileArg ? readSetFile(fileArg) : { a: Q_A, b: Q_B, c: Q_C, d: Q_D, e: Q_E, mt4: Q_MT4 }[setName];
if (!Q) throw new Error(`no set ${setName}`);
const statement = argv.includes('--statement') ? argv[argv.indexOf('--statement') + 1] : null;
// The figure of a right plan, checked against the explorer (its own SQL
// selection): a metric answer's count of trades must be the explorer's
// count for the answer's filter, and a net result the sum of the rows'
// net results (the demo's accounts are in USD and USDT, counted at par).
function italianNumber(text) {
  const m = text.match(/: ([−-]?[\d.]+(?:,\d+)?)/);
  return m ? Number(m[1].replace('−', '-').replace(/\./g, '').replace(',', '.')) : null;
}
async function figureIsWrong(ok, view, answer) {
  if (answer.plan.intent !== 'metric') return null;
  const filter = { ...answer.evidence.filter, includeDemo: view.filter.includeDemo ?? false };
  const rows = [];
  let total = 0;
  for (let offset = 0; ; offset += 500) {
    const page = await ok('query_trades', { view: { ...view, filter }, page: { sort: 'openTime', desc: false, offset, limit: 500 } });
    total = page.total;
    rows.push(...page.rows);
    if (page.rows.length < 500 || rows.length >= total) break;
  }
  const closed = rows.filter((r) => r.netPnl !== null && r.closeTime !== null);
  if (closed.length !== answer.evidence.sampleSize) return `sample ${answer.evidence.sampleSize} ≠ explorer ${closed.length}`;
  const shown = italianNumber(answer.textIt);
  if (answer.plan.metric === 'trade_count' && shown !== null && shown !== closed.length) return `count ${shown} ≠ ${closed.length}`;
  if (answer.plan.metric === 'net_pnl' && shown !== null) {
    const sum = closed.reduce((t, r) => t + Number(r.netPnl), 0);
    if (Math.abs(sum - shown) > 0.01 + Math.abs(sum) * 0.005) return `net ${shown} ≠ ${sum.toFixed(2)}`;
  }
  return null;
}

const dir = tempDir('everyday');
const k = await startKavro(exe, { dir });
const tally = { right: 0, honestRefusal: 0, refused: 0, wrong: 0, wrongRefusalExpected: 0, wrongFigure: 0 };
try {
  const { ok } = await pageCalls(k);
  let view = { filter: { includeDemo: true }, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
  if (statement) {
    // The statement alone, imported as the page imports it.
    const best = (await ok('import_inspect', { path: statement })).candidates[0];
    const draft = { name: ACC.I, provider: best.provider, connectorId: best.importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD',
      markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
    const account = await ok('create_account', { draft, credentials: {}, startSync: false });
    await ok('import_commit', { accountId: account.id, path: statement, importerId: best.importerId,
      options: { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false } });
    view = { filter: { includeDemo: false }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
  } else {
    await ok('demo_enable', {});
  }
  for (const [question, want] of Q) {
    const r = await ok('ask_question', { question, view });
    const e = expectation(want);
    let verdict;
    if (!r.answer) {
      verdict = e ? 'REFUSED' : 'honest-refusal';
      if (e) tally.refused++; else tally.honestRefusal++;
    } else if (!e) {
      verdict = 'WRONG (should refuse)'; tally.wrong++; tally.wrongRefusalExpected++;
    } else {
      const m = mismatch(r.answer, e);
      if (m.length === 0) {
        const bad = await figureIsWrong(ok, view, r.answer);
        if (bad) { verdict = 'WRONG FIGURE ' + bad; tally.wrongFigure++; } else { verdict = 'right'; tally.right++; }
      } else { verdict = 'WRONG ' + m.join('; '); tally.wrong++; }
    }
    const said = r.answer ? r.answer.textIt : r.notUnderstood.messageIt.slice(0, 110);
    console.log(`${verdict.padEnd(16)} | ${question} | ${said}`);
  }
} finally {
  await stopKavro(k);
}
console.log(`\n${Q.length} questions: ${tally.right} right, ${tally.honestRefusal} honest refusals, ${tally.refused} refused though answerable, ${tally.wrong} answered for another question (${tally.wrongRefusalExpected} of them should have been refused), ${tally.wrongFigure} wrong figures`);
