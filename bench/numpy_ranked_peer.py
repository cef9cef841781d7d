#!/usr/bin/env python3
"""The ranked score run alone, done with numpy and pandas.

Reads a price cache (headerless CSV) and a job document (the run's dates, deposit, universe,
risk-free symbol, number of symbols to hold, rebalance interval and score parameters), then runs
the ranked score allocation day by day with the workstation's order rules: on a rebalance day the
universe symbols with a close that day are scored from their trend over the last 250 days, the
risk-free symbol and the best-scored others are bought with softmax weights of what the account
can spend, and every day keeps the universe's scores. The moving averages come from running sums
over the whole table, so the scores agree with the workstation's to rounding, not bit for bit.
Runs the job REPEAT times (default 3) on the prices read once and prints one line of key=value
pairs: the best and the mean seconds of a run, the seconds to read the cache, the final equity
and the number of rebalances.

Usage: numpy_ranked_peer.py CACHE.csv JOB.json
"""
import json
import math
import os
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from numpy_rerun_peer import SCORE_WINDOW, Account, Market, run_days  # noqa: E402

SIGNAL_WINDOWS = (20, 50, 200)


class ScoreWindows:
    """Running sums of every symbol's score-window closes: the last known close of each day, a
    day before the symbol's first row taking its first close, as the window's fill gives it."""

    def __init__(self, market):
        known = market.known["close"]
        filled = pd.DataFrame(known.T).bfill().values.T
        padded = np.hstack([np.repeat(filled[:, :1], SCORE_WINDOW, axis=1), filled])
        self.padded = padded
        self.sums = np.zeros((padded.shape[0], padded.shape[1] + 1))
        np.cumsum(padded, axis=1, out=self.sums[:, 1:])

    def average(self, rows, day, window):
        end = day + SCORE_WINDOW + 1
        return (self.sums[rows, end] - self.sums[rows, end - window]) / window

    def previous(self, rows, day):
        return self.padded[rows, day + SCORE_WINDOW - 1]


def utilities(windows, known, rows, day, params):
    now = known[rows, day]
    signals = [np.log(now / windows.average(rows, day, w)) for w in SIGNAL_WINDOWS]
    signals.append(np.log(now / windows.previous(rows, day)))
    numerator = np.zeros(len(rows))
    denominator = np.zeros(len(rows))
    for s, a, b, c, d in zip(signals, params["a"], params["b"], params["c"], params["d"]):
        numerator += a * np.exp(b * s)
        denominator += c * np.exp(d * s)
    with np.errstate(divide="ignore", invalid="ignore"):
        utility = np.where(denominator == 0.0, np.nan, numerator / denominator)
    return np.where(np.isnan(utility), 0.0, utility)


def softmax(scores, beta):
    weights = np.exp(np.asarray(scores) * beta)
    total = weights.sum()
    return np.full(len(weights), np.nan) if total == 0.0 else weights / total


def ranked_run(market, windows, job):
    begin = np.datetime64(job["begin"])
    stop = market.day(np.datetime64(job["end"]))
    account = Account(market, float(job["deposit"]), begin)
    universe = job["universe"]
    risk_free = job["risk_free"]
    r_f = float(job["r_f"])
    beta = float(job["beta"])
    top_n = int(job["top_n"])
    interval = abs(int(job["rebalance"]))
    exact = market.exact["close"]
    known = market.known["close"]
    fillable = np.isfinite(exact) & (exact > 0)
    rows = np.array([market.index.get(symbol, -1) for symbol in universe], dtype=int)
    is_risk_free = np.array([symbol == risk_free for symbol in universe], dtype=bool)
    risk_free_row = market.index.get(risk_free) if risk_free else None
    state = {"counter": 0, "assets": [], "scores": [], "rebalances": 0}
    snapshots = []

    def spendable(day):
        value = account.today_equity(day) - account.dividend
        for row in account.rows:
            quantity = account.units[row]
            if quantity > 0 and not fillable[row, day] and not math.isnan(known[row, day]):
                value -= quantity * known[row, day]
        return value

    def rebalance(day):
        priced = np.nonzero((rows >= 0) & fillable[np.maximum(rows, 0), day])[0]
        risk_free_trades = risk_free_row is not None and fillable[risk_free_row, day]
        if not risk_free_trades and len(priced) == 0:
            return None
        priced_rows = rows[priced]
        utility = utilities(windows, known, priced_rows, day, job) if len(priced) else np.zeros(0)
        scores = utility.copy()
        if len(scores):
            scores[0] = r_f
        others = np.nonzero(~is_risk_free[priced])[0]
        order = others[np.argsort(-scores[others], kind="stable")]
        top = order[:max(0, min(top_n, len(order)))]
        names = [universe[i] for i in priced[top]]
        selected_rows = list(priced_rows[top])
        selected_scores = list(utility[top])
        if risk_free_trades:
            names.insert(0, risk_free)
            selected_rows.insert(0, risk_free_row)
            selected_scores.insert(0, r_f)
        elif selected_scores:
            selected_scores[0] = r_f
        if names:
            equity = spendable(day)
            weights = softmax(selected_scores, beta)
            units = [(1.0 / exact[row, day]) * (weight * equity)
                     for row, weight in zip(selected_rows, weights)]
            account.liquidate(day)
            account.orders(names, units, day, True)
        else:
            account.liquidate(day)
        state["rebalances"] += 1
        return [universe[i] for i in priced], list(scores)

    def act(day):
        if day >= stop:
            return
        rebalancing = False
        if state["counter"] == 0:
            scored = rebalance(day)
            rebalancing = scored is not None
            if rebalancing:
                state["assets"], state["scores"] = scored
        snapshots.append((str(market.first_day + day), state["assets"], state["scores"]))
        if state["counter"] != 0 or rebalancing:
            state["counter"] = (state["counter"] + 1) % interval if interval else 0

    run_days(account, stop, act)
    return account.today_equity(stop), state["rebalances"], snapshots


def main(arguments):
    with open(arguments[1]) as file:
        job = json.load(file)
    started = time.perf_counter()
    market = Market(arguments[0], np.datetime64(job["end"]))
    load_seconds = time.perf_counter() - started
    times = []
    for _ in range(max(1, int(job.get("repeat", 3)))):
        started = time.perf_counter()
        windows = ScoreWindows(market)
        final, rebalances, _ = ranked_run(market, windows, job)
        times.append(time.perf_counter() - started)
    print("seconds=%.6f mean_seconds=%.6f load_seconds=%.6f final_equity=%.6f rebalances=%d"
          % (min(times), sum(times) / len(times), load_seconds, final, rebalances))


if __name__ == "__main__":
    main(sys.argv[1:])
