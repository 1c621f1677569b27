# Writes the golden planner request bodies: the same value the planner
# builds, printed by json.dumps with sorted keys, compact, UTF-8 unescaped.
import json
SYSTEM=("You are the query planner of Kavro, a read-only trading analytics app. Map the user's question (Italian or English) to ONE call of the tool build_query_plan. Never compute or invent numbers, never give investment advice, never answer in text. If the question is not about analysing the user's own trading history, do not call the tool.")
assert len(SYSTEM.encode())==335
def schema(acc,sym,strat):
    s=lambda e:{"type":"string","enum":e}
    arr=lambda e:{"type":"array","items":{"type":"string","enum":e}}
    return {"type":"object","required":["intent"],"properties":{
      "intent":s(["metric","ranking","top_trades","fee_savings","strategy_trend","insights"]),
      "metric":s(["net_pnl","gross_pnl","fees","win_rate","profit_factor","expectancy","trade_count","avg_duration","max_drawdown","avg_win","avg_loss"]),
      "group_by":s(["account","symbol","strategy","session","hour","weekday","direction","market"]),
      "order":s(["desc","asc"]),
      "limit":{"type":"integer","minimum":1,"maximum":100},
      "period":s(["today","yesterday","this_week","last_week","this_month","last_month","this_year","last_year","all"]),
      "last_days":{"type":"integer","minimum":1,"maximum":36500,"description":"Use instead of period for 'last N days'"},
      "accounts":arr(acc),"symbols":arr(sym),"strategies_known":arr(strat),
      "sessions":arr(["asia","london","new_york"]),
      "direction":s(["long","short"]),
      "reduction_pct":{"type":"integer","minimum":1,"maximum":90}}}
def body(api,q,acc,strat):
    tools=[{"type":"function","function":{"name":"build_query_plan","description":"Build the analytics query for the user's question.","parameters":schema(acc,["BTCUSDT"],strat)}}]
    msgs=[{"role":"system","content":SYSTEM},{"role":"user","content":q}]
    b={"model":"m","messages":msgs,"tools":tools}
    if api: b.update({"tool_choice":"auto","temperature":0})
    else: b.update({"stream":False,"options":{"temperature":0}})
    return json.dumps(b,sort_keys=True,separators=(',',':'),ensure_ascii=False)
# Masked: journal strategies carry neutral labels too.
a=body(True,"quanto ho guadagnato su Conto B e Conto A con Strategia A?",["Conto A","Conto B"],["Strategia A"])
l=body(False,"P&L di Binance \"spot\" è?",["Binance","Binance Futures"],["Breakout"])
import os, sys
here = os.path.dirname(os.path.abspath(__file__))
open(os.path.join(here, 'api_body.json'), 'w').write(a)
open(os.path.join(here, 'local_body.json'), 'w').write(l)
