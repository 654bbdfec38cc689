// SPDX-License-Identifier: BSD-2-Clause
// entropy-table: the figure, as a gnuplot script that carries its data.
// The top panel draws each state's LPS probability on a logarithmic axis:
// the idealised model's, the coder's and the observed one, weighted by the
// state's share of the events; the bottom panel the loss per state.
#include "entropy_table.h"

#include <algorithm>
#include <cmath>

namespace entropy_table {

namespace {

// `text` as the body of a single-quoted gnuplot string, in which only a
// quote is special (backquotes, @ macros and backslashes are not).
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
}

// The extent of the values drawn on a logarithmic axis, and whether some
// observed probability is 0 (drawn at the floor instead).
struct Extent {
    double low = 1, high = 0;
    bool zero = false;
    void add(double v)
    {
        if (v > 0) {
            low = std::min(low, v);
            high = std::max(high, v);
        } else {
            zero = true;
        }
    }
};

// The labelled tics of a logarithmic axis from `low` to `high`: 1, 2 and 5
// times the powers of ten over three decades at most, the powers of ten
// beyond.
std::string log_tics(double low, double high)
{
    const bool decades = high / low > 1000;
    std::string out = "set ytics (";
    const char* comma = "";
    for (int e = static_cast<int>(std::floor(std::log10(low))); e <= std::ceil(std::log10(high)); ++e) {
        for (const double step : {1.0, 2.0, 5.0}) {
            const double tic = step * std::pow(10, e);
            if (tic < low || tic > high || (decades && step > 1)) continue;
            out += comma + (decades ? format("\"10^{%d}\" %g", e, tic) : format("\"%g\" %g", tic, tic));
            comma = ", ";
        }
    }
    return out + ")\n";
}

}  // namespace

// Only the standard's states 0 to 63 are drawn: row 64 is none of them and
// has no model or coder of its own to compare with.
std::string gnuplot_script(const Counts& counts, Smoothing smoothing)
{
    std::string data;
    Extent lps;
    double loss_low = 0, loss_high = 0, events = 0;
    for (int k = 0; k < kModelStates; ++k) {
        const Row r = derive(counts, k, smoothing);
        lps.add(*r.p_model);
        lps.add(std::exp2(-*r.engine_lps));
        if (r.p_lps) lps.add(*r.p_lps);
        if (r.loss) loss_low = std::min(loss_low, *r.loss), loss_high = std::max(loss_high, *r.loss);
        events += static_cast<double>(r.total);
        data += std::to_string(k) + ',' + std::to_string(r.total) + ',' + (r.p_lps ? format("%g", *r.p_lps) : "") +
                format(",%g,%g,", *r.p_model, *r.engine_lps) + (r.loss ? format("%g", *r.loss) : "") + '\n';
    }
    // The floor, where an observed probability of 0 is drawn, lies below
    // every value drawn; the axis a little below the floor, or below the
    // values, and above them, but hardly above 1.
    const double floor = lps.low / 2, bottom = (lps.zero ? floor : lps.low) / 1.6;
    const double top = std::min(lps.high * 1.6, 1.25);
    const bool kt = smoothing == Smoothing::kt;
    // A weighted point's size and shade, both from one share.
    const std::string weighted = ":(weight = share(column(\"total\")), size(weight)):(weight) \\\n"
                                 "       with points pointsize variable linecolor palette";

    std::string out = "# The LPS probability and the loss in each of the 64 CABAC probability\n"
           "# states of H.265, from LPS and MPS counts: a gnuplot 5.4 script that\n"
           "# carries its data, written by entropy-table -f gnuplot.  Run it as\n"
           "#   entropy-table -f gnuplot [--smoothing=none|kt] [COUNTS_FILE ...] | gnuplot > figure.svg\n"
           "# Row 64 of the counts is left out: it is none of the standard's states\n"
           "# and has no model or coder to compare with.\n"
           "set terminal svg size 760,620 font \"Helvetica,12\" background \"white\"\n"
           "set encoding utf8\n"
           "set datafile separator comma\n"
           "# Per state: its events, the observed LPS probability";
    out += kt ? " (smoothed: (LPS + 1/2) / (LPS + MPS + 1))" : "";
    out += ", the\n# model's, the coder's LPS cost in bits, and the loss in bits per event\n"
           "# beyond the entropy of the raw counts; a figure that does not exist is empty.\n"
           "$states << EOD\nstate,total,p_lps,p_lps_model,bits_lps_engine,loss\n";
    out += data;
    out += "EOD\n"
           "# A state's share of the events of states 0 to 63, in %, which sets its\n"
           "# marker's size and shade.\n"
           "events = ";
    out += format("%.1f", events);
    out += "\nshare(total) = 100 * total / events\n"
           "size(percent) = 0.25 + 0.35 * sqrt(percent)\n"
           "set palette defined (0 \"#a9c3e6\", 1 \"#08306b\")\n"
           "set cbrange [0:*]\n"
           "unset colorbox\n"
           "set format \"%.10g\"\n"
           "set multiplot title ";
    out += quoted("LPS probability and loss per state: " + sources(counts));
    out += " noenhanced\n"
           "set lmargin at screen 0.11\nset rmargin at screen 0.96\n"
           "set xrange [-1:64]\nset grid xtics ytics mytics\n"
           "set key Left reverse vertical nobox samplen 2\n"
           "\n# The LPS probabilities, on an axis that fits the values drawn; an observed\n"
           "# probability of 0 at the floor below them.\n"
           "set tmargin at screen 0.82\nset bmargin at screen 0.41\n"
           "set key at screen 0.1, 0.94 left top maxrows 4\n"
           "set xtics (\"\" 0, \"\" 8, \"\" 16, \"\" 24, \"\" 32, \"\" 40, \"\" 48, \"\" 56, \"\" 64)\n"
           "set logscale y\nset yrange [";
    out += format("%g:%g]\nfloor_at = %g\n", bottom, top, floor) + log_tics(bottom, top);
    out += "set ylabel \"probability of the LPS\"\n"
           "plot $states using \"state\":\"p_lps_model\" with lines linewidth 2 linecolor rgb \"#888888\" \\\n"
           "       title \"model: 0.5 α^k, α = (0.01875/0.5)^{1/63}\", \\\n"
           "     $states every ::0::62 using \"state\":(2**-column(\"bits_lps_engine\")) with lines \\\n"
           "       linewidth 1.5 linecolor rgb \"#c0392b\" title \"coder, states 0 to 62: 2^{-LPS cost}\", \\\n"
           "     $states every ::63::63 using \"state\":(2**-column(\"bits_lps_engine\")) with points \\\n"
           "       pointtype 6 linecolor rgb \"#c0392b\" title \"coder, state 63 (terminating bin)\"";
    if (events > 0) {
        out += ", \\\n     $states using \"state\":(column(\"p_lps\") > 0 ? column(\"p_lps\") : NaN)" + weighted +
               " pointtype 7 \\\n       title \"observed: " +
               (kt ? "(LPS + 1/2) / (LPS + MPS + 1)" : "LPS / (LPS + MPS)") + "\"";
        if (lps.zero)
            out += ", \\\n     $states using \"state\":(column(\"p_lps\") == 0 ? floor_at : NaN)" + weighted +
                   " pointtype 11 \\\n       title \"observed 0 (only MPS seen), at the floor\"";
        out += ", \\\n     for [s in \"10 1 0.1\"] keyentry with points pointtype 7 pointsize size(real(s)) \\\n"
               "       linecolor palette cb real(s) title sprintf(\"size, shade: %s %% of the events\", s)";
    }
    out += "\n\n# The loss per state, shaded by the state's share of the events.\n"
           "set tmargin at screen 0.32\nset bmargin at screen 0.09\n"
           "set key at screen 0.1, 0.365 left top maxrows 1\n"
           "set xtics 0, 8, 64\nset mxtics 8\n"
           "unset logscale y\nset yrange [";
    out += format("%g:%g]\n", loss_low * 1.15, loss_high > 0 ? loss_high * 1.15 : 1);
    out += "set ytics auto\nset mytics default\n"
           "set xlabel \"probability state (pStateIdx)\"\nset ylabel \"loss (bits/event)\"\n"
           "set style fill solid 1.0 noborder\nset boxwidth 0.75\n";
    if (events > 0)
        out += "plot $states using \"state\":\"loss\":(share(column(\"total\"))) with boxes fillcolor palette \\\n"
               "       title \"loss: bits per event the coder spends beyond the counts' entropy; shade as above\"\n";
    else
        out += "set label \"no events\" at graph 0.5, 0.5 center\nplot NaN notitle\n";
    return out + "unset multiplot\n";
}

}  // namespace entropy_table
