// Everyday questions through `kavro --serve` on the demo data, each with the
// plan it asks for (or "refuse" where no plan can hold it). Prints every
// outcome and the tally: right, honest refusal, refused though answerable,
// and answered for another question. A measurement, not a test: it exits 0.
//   node everyday_questions.mjs --kavro EXE
import { startKavro, stopKavro, pageCalls, tempDir } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const exe = argv[argv.indexOf('--kavro') + 1];

// Expectation words: an intent (metric, ranking, top, fee, trend, insights)
// then field=value for metric (m), groupBy (g), period (p), symbols (s,
// comma list), accounts (a: C crypto, P prop), direction (d), order (o),
// limit (l; a limit of 1 is not checked: the list is led by the one asked
// for). Absent fields are expected empty (no period, no symbols...).
const Q = [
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
  ['meglio il martedì o il giovedì?', 'refuse'],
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
  ['pnl nel 2025', 'refuse'],
  ['pnl di marzo', 'refuse'],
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

const ACC = { C: 'DEMO — Crypto Futures', P: 'DEMO — Prop 100K Challenge' };

function expectation(text) {
  const [intent, ...fields] = text.split(' ');
  if (intent === 'refuse') return null;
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
    if (k === 'a') e.accounts = v.split(',').map((x) => ACC[x]);
    if (k === 'p') { const [kind, value] = v.split(':'); e.period = value ? { kind, value: Number(value) } : { kind }; }
  }
  if (e.intent === 'top_trades') e.order = e.order ?? 'desc';
  return e;
}

// Sessions are read but not checked here (the demo questions name one only
// where the expectation says nothing about it).
function mismatch(plan, e) {
  const out = [];
  for (const [k, v] of Object.entries(e)) {
    // A ranking or trade list led by the one asked for answers it.
    if (k === 'limit' && v === 1) continue;
    if (JSON.stringify(plan[k]) !== JSON.stringify(v)) out.push(`${k}: ${JSON.stringify(plan[k])} ≠ ${JSON.stringify(v)}`);
  }
  return out;
}

const dir = tempDir('everyday');
const k = await startKavro(exe, { dir });
const tally = { right: 0, honestRefusal: 0, refused: 0, wrong: 0, wrongRefusalExpected: 0 };
try {
  const { ok } = await pageCalls(k);
  await ok('demo_enable', {});
  const view = { filter: { includeDemo: true }, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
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
      const m = mismatch(r.answer.plan, e);
      if (m.length === 0) { verdict = 'right'; tally.right++; } else { verdict = 'WRONG ' + m.join('; '); tally.wrong++; }
    }
    const said = r.answer ? r.answer.textIt : r.notUnderstood.messageIt.slice(0, 110);
    console.log(`${verdict.padEnd(16)} | ${question} | ${said}`);
  }
} finally {
  await stopKavro(k);
}
console.log(`\n${Q.length} questions: ${tally.right} right, ${tally.honestRefusal} honest refusals, ${tally.refused} refused though answerable, ${tally.wrong} answered for another question (${tally.wrongRefusalExpected} of them should have been refused)`);
