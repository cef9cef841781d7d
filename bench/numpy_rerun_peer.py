#!/usr/bin/env python3
"""The rerun and the first portfolio answer of one workspace, done with numpy and pandas.

Reads a price cache (headerless CSV) and a profile document, runs the scheduled portfolio, the
buy-and-hold benchmark and the fixed-list score allocation day by day with the workstation's
order rules, builds every series of the portfolio answer and writes it as JSON text. Prints one
line of key=value pairs: the seconds taken, the answer's size and the final values that the
server's answer shows too (the close equity of the portfolio, the last percentage of each
account).

Usage: numpy_rerun_peer.py CACHE.csv PROFILE.json [ANSWER.json]
"""
import datetime
import json
import math
import sys
import time

import numpy as np
import pandas as pd

COLUMNS = ["symbol", "date", "open", "high", "low", "close", "volume", "dividend"]
SCORE_WINDOW = 250
INVESTED_SHARE = 0.98
ROUNDING_SHARE = 1e-9
NO_CHANGE = 2.0**-23


class Market:
    """Prices per symbol and calendar day from the first day of the cache to the last day of
    the run: the rows of exactly that day (NaN without one) and the last known ones."""

    def __init__(self, path, last_day):
        frame = pd.read_csv(path, header=None, usecols=range(8), names=COLUMNS,
                            dtype={"symbol": str, "date": str}, keep_default_na=False,
                            na_values={c: ["", "nan", "null"] for c in COLUMNS[2:]})
        frame = frame.drop_duplicates(subset=["symbol", "date"], keep="first")
        days = pd.to_datetime(frame["date"], format="%Y-%m-%d").values.astype("datetime64[D]")
        self.first_day = min(days.min(), last_day)
        self.symbols = list(dict.fromkeys(frame["symbol"]))
        self.index = {s: i for i, s in enumerate(self.symbols)}
        self.span = {}
        for symbol, group in frame.groupby("symbol", sort=False)["date"]:
            self.span[symbol] = (group.min(), group.max())
        count = int((last_day - self.first_day).astype(int)) + 1
        rows = frame["symbol"].map(self.index).values
        cols = (days - self.first_day).astype(int)
        keep = cols < count
        self.exact = {}
        self.known = {}
        for column in ["open", "high", "low", "close", "dividend"]:
            table = np.full((len(self.symbols), count), np.nan)
            table[rows[keep], cols[keep]] = frame[column].values.astype(float)[keep]
            self.exact[column] = table
            self.known[column] = pd.DataFrame(table).ffill(axis=1).values

    def day(self, date):
        return int((date - self.first_day).astype(int))


class Account:
    """Cash, deposits, dividends and the units held per symbol of the market (NaN before its
    first purchase), with the ledger's rows in the order the symbols were first bought; the
    values of each epoch once recorded."""

    def __init__(self, market, deposit, begin):
        self.market = market
        self.cash = deposit
        self.deposit = deposit
        self.dividend = 0.0
        self.units = np.full(len(market.symbols), np.nan)
        self.rows = []
        self.begin = market.day(begin)
        self.history = []

    def today_equity(self, day):
        value = self.cash + self.dividend
        closes = self.market.known["close"][:, day]
        for row in self.rows:
            quantity = self.units[row]
            if quantity > 0 and not math.isnan(closes[row]):
                value += quantity * closes[row]
        return value

    def price(self, row, day, exact):
        table = self.market.exact if exact else self.market.known
        return table["close"][row, day]

    def entry(self, symbol, quantity, day, exact):
        row = self.market.index.get(symbol)
        if quantity < 0 or row is None:
            return False
        price = self.price(row, day, exact)
        if not (math.isfinite(price) and price > 0) or not math.isfinite(quantity):
            return False
        cost = price * quantity
        if cost > self.cash and math.isfinite(cost) and cost - self.cash <= ROUNDING_SHARE * cost:
            quantity = self.cash / price
            while quantity > 0 and price * quantity > self.cash:
                quantity = math.nextafter(quantity, 0.0)
            cost = price * quantity
        if cost > self.cash:
            return False
        if math.isnan(self.units[row]):
            self.units[row] = 0.0
            self.rows.append(row)
        self.units[row] += quantity
        self.cash -= cost
        return True

    def exit(self, symbol, quantity, day):
        row = self.market.index.get(symbol)
        if quantity < 0 or row is None or math.isnan(self.units[row]):
            return False
        price = self.price(row, day, True)
        if not (math.isfinite(price) and price > 0) or quantity > self.units[row]:
            return False
        self.units[row] -= quantity
        self.cash += price * quantity
        return True

    def liquidate(self, day):
        for row in self.rows:
            if self.units[row] > 0:
                self.exit(self.market.symbols[row], self.units[row], day)

    def orders(self, symbols, quantities, day, exact):
        for symbol, quantity in zip(symbols, quantities):
            if not self.entry(symbol, quantity, day, exact):
                return

    def record(self, day):
        """Ends the epoch of `day`: the next day's dividends count in it."""
        dividends = self.market.exact["dividend"]
        if day + 1 < dividends.shape[1]:
            paid = dividends[:, day + 1]
            if np.any((self.units > 0) & (paid > 0)):
                for row in self.rows:
                    if self.units[row] > 0 and paid[row] > 0:
                        self.dividend += self.units[row] * paid[row]
        self.history.append((self.cash, self.deposit, self.dividend, self.units.copy()))


def run_days(account, last, act):
    """Calls act(day) for each day from the start through `last`, then records it."""
    for day in range(account.begin, last + 1):
        act(day)
        account.record(day)


def scheduled(market, profile, begin, last):
    account = Account(market, float(profile["initial_deposit"]), begin)
    plan = {}
    for row in profile["portfolio_schedule"]["asset_schedule"]:
        items = [item.strip() for item in row["assets"].split(",")]
        day = max(account.begin, market.day(np.datetime64(row["date"])))
        plan.setdefault(day, []).append(list(zip(items[0::2], map(float, items[1::2]))))
    units = profile["portfolio_schedule"]["type"] == "units"

    def act(day):
        for orders in plan.get(day, []) if units else []:
            for symbol, quantity in orders:
                if symbol == "CASH":
                    account.cash += quantity
                    account.deposit += quantity
                elif quantity > 0:
                    account.entry(symbol, quantity, day, True)
                else:
                    account.exit(symbol, -quantity, day)

    run_days(account, last, act)
    return account


def buy_and_hold(market, profile, begin, last):
    deposit = float(profile["initial_deposit"])
    account = Account(market, deposit, begin)
    symbol = profile["benchmark"]

    def act(day):
        if day == account.begin and symbol in market.index:
            account.entry(symbol, deposit * INVESTED_SHARE / account.price(market.index[symbol], day, False),
                          day, False)

    run_days(account, last, act)
    return account


def numbers(text):
    return [float(item) for item in text.split(",")]


def moving_average(prices, window):
    weight = 1.0 / window
    state = 0.0
    t = len(prices) - 1
    for m in range(window - 1, 0, -1):
        state = weight * prices[t - m] + state
    return weight * prices[t] + state


def score_allocation(batch, params, equity):
    a, b, c, d = params
    r_f, beta = params.r_f, params.beta
    scores = []
    for i, prices in enumerate(batch):
        now, previous = prices[-1], prices[-2]
        signals = [math.log(now / moving_average(prices, w)) for w in (20, 50, 200)]
        signals.append(math.log(now / previous))
        if i == 0:
            scores.append(r_f)
            continue
        numerator = 0.0
        denominator = 0.0
        for s, ai, bi, ci, di in zip(signals, a, b, c, d):
            numerator += ai * math.exp(bi * s)
            denominator += ci * math.exp(di * s)
        utility = math.nan if denominator == 0.0 else numerator / denominator
        scores.append(0.0 if math.isnan(utility) else utility)
    weights = [math.exp(score * beta) for score in scores]
    total = 0.0
    for weight in weights:
        total += weight
    weights = [weight / total for weight in weights]
    units = [(1.0 / prices[-1]) * (weight * equity) for prices, weight in zip(batch, weights)]
    return units, scores


class ScoreParameters(list):
    pass


def score_run(market, profile, begin, end, last):
    section = profile["quorl_parameters"]
    params = ScoreParameters([numbers(section["numerator_weights"]),
                              numbers(section["numerator_exponents"]),
                              numbers(section["denominator_weights"]),
                              numbers(section["denominator_exponents"])])
    params.r_f = float(section["risk_free_score"])
    params.beta = float(section["softmax_temperature"])
    assets = [item.strip() for item in section["assets"].split(",")]
    interval = abs(int(section["rebalance_days"]))
    account = Account(market, float(profile["initial_deposit"]), begin)
    closes = market.known["close"]
    snapshots = []
    state = {"counter": 0, "scores": [], "assets": []}
    stop = market.day(end)

    def closes_before(symbol, day):
        row = closes[market.index[symbol]] if symbol in market.index else None
        start = day - SCORE_WINDOW + 1
        window = np.full(SCORE_WINDOW, np.nan)
        if row is not None:
            window[max(0, -start):] = row[max(0, start):day + 1]
        valid = ~np.isnan(window) & (window >= 0)
        if not valid[-1]:
            return np.ones(SCORE_WINDOW)
        window[~valid] = window[np.argmax(valid)]
        return window

    def trading(day):
        text = str(market.first_day + day)
        for symbol in assets:
            span = market.span.get(symbol)
            if span and span[0] <= text <= span[1] and math.isnan(
                    market.exact["close"][market.index[symbol], day]):
                return False
        return True

    def act(day):
        if day == account.begin or day >= stop:
            return
        rebalancing = state["counter"] == 0 and trading(day)
        if rebalancing:
            batch = [closes_before(symbol, day) for symbol in assets]
            equity = account.today_equity(day) - account.dividend
            units, scores = score_allocation(batch, params, equity * INVESTED_SHARE)
            state["assets"], state["scores"] = list(assets), scores
            account.liquidate(day)
            account.orders(assets, units, day, False)
        snapshots.append((str(market.first_day + day), state["assets"], state["scores"]))
        if state["counter"] != 0 or rebalancing:
            state["counter"] = (state["counter"] + 1) % interval if interval else 0

    run_days(account, last, act)
    return account, snapshots


class Ledger:
    """An account's recorded epochs as arrays: cash, deposits, dividends and units held (NaN
    before a symbol's first purchase), with the price rows of its symbols."""

    def __init__(self, market, account):
        rows = list(account.rows)
        self.symbols = [market.symbols[row] for row in rows]
        epochs = len(account.history)
        self.cash = np.array([h[0] for h in account.history])
        self.deposit = np.array([h[1] for h in account.history])
        self.dividend = np.array([h[2] for h in account.history])
        self.units = np.stack([h[3] for h in account.history], axis=1)[rows]
        days = slice(account.begin, account.begin + epochs)
        self.known = {k: v[rows, days] for k, v in market.known.items()}
        self.exact_close = market.exact["close"][rows, days]
        self.held = self.units > 0

    def worth(self, prices):
        counted = self.held & ~np.isnan(prices)
        return np.where(counted, self.units * prices, 0.0).sum(axis=0)

    def equity(self, column):
        return self.cash + self.dividend + self.worth(self.known[column])

    def percentage(self):
        equity = self.equity("close")
        if len(equity) == 0:
            return equity
        base = equity[0] - self.deposit[0]
        if base <= 0:
            base = self.deposit[0] if self.deposit[0] > 0 else 1.0
        return (equity - self.deposit) / base

    def daily_returns(self):
        worth = self.cash + self.worth(self.known["close"])
        previous, change = worth[:-1], np.diff(worth)
        moved = (change > NO_CHANGE) | (change < -NO_CHANGE)
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where((previous > 0) & moved, change * 100 / previous, 0.0)

    def allocation(self):
        prices = self.known["close"]
        counted = self.held & (prices >= 0)
        holdings = np.where(counted, self.units * prices, 0.0)
        total = holdings.sum(axis=0)
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(counted & (total > 0), holdings * 100 / total, 0.0).T

    def snapshots(self, dates):
        """The position snapshots as JSON text: a day without priced positions repeats the
        positions of the last day with some."""
        prices = self.exact_close
        priced = self.held & (prices > 0)
        values = np.where(priced, self.units * prices, 0.0)
        totals = values.sum(axis=0)
        with np.errstate(divide="ignore", invalid="ignore"):
            weights = np.where(totals > 0, values * 100 / totals, 0.0)
        order = np.argsort(-values, axis=0, kind="stable")
        symbols = [json.dumps(symbol) for symbol in self.symbols]
        parts = []
        last = None
        for e in range(values.shape[1]):
            rows = [r for r in order[:, e].tolist() if priced[r, e]]
            if rows:
                date = dates[e]
                price, units, value, weight = (prices[rows, e].tolist(), self.units[rows, e].tolist(),
                                               values[rows, e].tolist(), weights[rows, e].tolist())
                last = "[" + ",".join(
                    '{"date":%s,"price":%r,"quantity":%r,"symbol":%s,"value":%r,"weight":%r}'
                    % (date, price[k], units[k], symbols[r], value[k], weight[k])
                    for k, r in enumerate(rows)) + "]"
            if last is not None:
                parts.append('{"date":%s,"positions":%s,"tick":%d}' % (dates[e], last, e))
        return "[" + ",".join(parts) + "]"


def series(name, values, dates):
    return {"dates": dates, "name": name, "values": values.tolist()}


def answer_text(market, portfolio, benchmark, rebalance, scores):
    books = {k: Ledger(market, a) for k, a in
             (("portfolio", portfolio), ("benchmark", benchmark), ("rebalance", rebalance))}
    first = np.datetime64(market.first_day + portfolio.begin)
    days = [str(first + e) for e in range(len(portfolio.history))]
    slashed = [day.replace("-", "\\") for day in days]
    book = books["portfolio"]
    answer = {
        "open": {"name": "Equity", "values": book.equity("open").tolist()},
        "high": {"name": "Equity", "values": book.equity("high").tolist()},
        "low": {"name": "Equity", "values": book.equity("low").tolist()},
        "close": series("Equity", book.equity("close"), slashed),
        "cash": series("Cash", book.cash, slashed),
        "dividend": series("Dividend", book.dividend, slashed),
        "portfolio_snapshot": "@portfolio_snapshot@",
        "rebalance_snapshot": "@rebalance_snapshot@",
        "quorl_scores": [{"date": date, "scores": [{"score": s, "symbol": a}
                                                   for a, s in zip(assets, values)]}
                         for date, assets, values in scores],
    }
    for key, ledger in books.items():
        answer["percentage_" + key] = series("EquityPercentage", ledger.percentage(), days)
        answer["daily_returns_" + key] = {"daily_returns": ledger.daily_returns().tolist()}
    for key in ("portfolio", "rebalance"):
        ledger = books[key]
        answer["allocation_evolution_" + key] = {
            "dates": slashed if ledger.symbols else [], "name": ledger.symbols,
            "values": ledger.allocation().tolist() if ledger.symbols else []}
    text = json.dumps(answer, sort_keys=True, separators=(",", ":"))
    quoted = [json.dumps(day) for day in slashed]
    for key in ("portfolio", "rebalance"):
        text = text.replace('"@%s_snapshot@"' % key, books[key].snapshots(quoted), 1)
    return text, answer


def main(arguments):
    started = time.perf_counter()
    with open(arguments[1]) as file:
        profile = json.load(file)
    begin = np.datetime64(profile["backtest_begin"])
    end = np.datetime64(profile["backtest_end"])
    market = Market(arguments[0], end)
    last = market.day(end)
    portfolio = scheduled(market, profile, begin, last)
    benchmark = buy_and_hold(market, profile, begin, last)
    rebalance, scores = score_run(market, profile, begin, end, last)
    text, answer = answer_text(market, portfolio, benchmark, rebalance, scores)
    if len(arguments) > 2:
        with open(arguments[2], "w") as file:
            file.write(text)
    seconds = time.perf_counter() - started
    print("seconds=%.6f answer_bytes=%d close=%.6f percentage_benchmark=%.12g "
          "percentage_rebalance=%.12g" % (seconds, len(text), answer["close"]["values"][-1],
                                          answer["percentage_benchmark"]["values"][-1],
                                          answer["percentage_rebalance"]["values"][-1]))


if __name__ == "__main__":
    main(sys.argv[1:])
