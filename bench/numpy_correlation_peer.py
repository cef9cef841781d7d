#!/usr/bin/env python3
"""The arithmetic of the correlation answer, done with numpy.

Reads a table of prices (one line per symbol, the day's prices separated by commas, every symbol
held on every day), then for every day t from 1 on works out the matrix of the workstation's
correlation over the log returns of days 0 .. t: with d the returns less their mean, the sum of
dx * dy over the sum of |dx * dy|, 1 on the diagonal and 0 for NaN. Only this arithmetic is timed:
no reading, no text. Runs it REPEAT times (default 3) and prints one line of key=value pairs: the
best and the mean seconds and a checksum of the last day's matrix.

Usage: numpy_correlation_peer.py PRICES.csv [REPEAT]
"""
import sys
import time

import numpy as np


def log_returns(prices):
    before, after = prices[:, :-1], prices[:, 1:]
    usable = (before > 0) & (after > 0)
    returns = np.zeros_like(before)
    np.log(after / np.where(usable, before, 1.0), out=returns, where=usable)
    return returns


def correlations(returns):
    days = returns.shape[1] + 1
    last = None
    for t in range(1, days):
        window = returns[:, :t]
        deviations = window - window.mean(axis=1, keepdims=True)
        magnitudes = np.abs(deviations)
        with np.errstate(invalid="ignore", divide="ignore"):
            matrix = (deviations @ deviations.T) / (magnitudes @ magnitudes.T)
        np.fill_diagonal(matrix, 1.0)
        last = np.nan_to_num(matrix, nan=0.0, posinf=0.0, neginf=0.0)
    return last


def main():
    prices = np.loadtxt(sys.argv[1], delimiter=",", ndmin=2)
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    returns = log_returns(prices)
    times = []
    last = None
    for _ in range(repeat):
        started = time.perf_counter()
        last = correlations(returns)
        times.append(time.perf_counter() - started)
    print(f"seconds={min(times):.6f} mean_seconds={sum(times) / len(times):.6f} "
          f"checksum={float(np.sum(last)):.12g} days={prices.shape[1]} symbols={prices.shape[0]}")


if __name__ == "__main__":
    main()
